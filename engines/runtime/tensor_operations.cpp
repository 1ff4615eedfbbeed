/*
 * Implements the public tensor operations on MultiArray, reporting bad axes, types, shapes and
 * indices as invalidArgument errors. Lane-wise operations go through mapLanes: it copies each lane
 * along the axis into a per-thread float32 buffer, hands it to a callback that fills result lanes
 * of doubles, and writes those lanes into new dense outputs, with ops::forEachLane spreading lanes
 * over the shared pool. transformLanes adds the checks and output of shape-preserving operations
 * on top of mapLanes. gather and logarithm walk the elements themselves.
 */
#include "engines/runtime/tensor_operations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "engines/runtime/element_access.h"
#include "engines/runtime/kernels/vector_routines.h"
#include "engines/runtime/ops/element_loops.h"
#include "engines/runtime/ops/lane_loops.h"
#include "engines/runtime/runtime_error.h"

namespace hushscribe::runtime {
namespace {

// Every failure in this file is an invalidArgument error carrying the given text.
[[noreturn]] void fail(const std::string& problem) {
  throw RuntimeError(RuntimeError::Kind::invalidArgument, problem);
}

std::size_t axisOf(const MultiArray& array, int axis, const char* operation) {
  const auto rank = static_cast<int>(array.shape().size());
  if (axis < -rank || axis >= rank) {
    fail(std::string(operation) + ": axis " + std::to_string(axis) +
         " is outside an array of shape " + describeShape(array.shape()));
  }
  // A negative axis counts from the end: with rank 3, the valid axes are -3 to 2, and -1 becomes
  // 2.
  return static_cast<std::size_t>(axis < 0 ? axis + rank : axis);
}

void requireFloatingPoint(const MultiArray& array, const char* operation) {
  // int32 arrays are rejected by every operation that calls this.
  if (!isFloatingPoint(array.dataType())) {
    fail(std::string(operation) + " needs a float16, float32 or double array, not " +
         dataTypeName(array.dataType()));
  }
}

// The axis of a reduction: checked, and with at least one element to reduce.
std::size_t reducedAxisOf(const MultiArray& array, int axis, const char* operation) {
  requireFloatingPoint(array, operation);
  const std::size_t reduced = axisOf(array, axis, operation);
  // Rejecting an empty axis guarantees sum, argmax and topK at least one element in every lane.
  if (array.shape()[reduced] == 0) {
    fail(std::string(operation) + ": axis " + std::to_string(axis) + " of shape " +
         describeShape(array.shape()) + " is empty");
  }
  return reduced;
}

// Takes the shape by value and returns the changed copy.
Shape withAxisSize(Shape shape, std::size_t axis, std::int64_t size) {
  shape[axis] = size;
  return shape;
}

using Lane = std::vector<float>;
using ResultLane = std::vector<double>;  // holds float32 values and int32 indices exactly

void readLane(const TensorView& view, std::int64_t offset, std::int64_t length, std::size_t axis,
              Lane& lane) {
  // Resizing keeps the buffer's capacity, so a thread-local lane is reused across lanes without
  // reallocating.
  lane.resize(static_cast<std::size_t>(length));
  // Strides count elements, not bytes: element i lies at p + i·stride.
  const std::int64_t stride = view.strides[axis];
  dispatchDataType(view.type, [&]<typename T>(std::type_identity<T>) {
    const T* p = elementPointer<T>(view.data, offset);
    for (std::int64_t i = 0; i < length; ++i) {
      // Every element is read as float32, so double input loses precision before any computation.
      lane[static_cast<std::size_t>(i)] = static_cast<float>(loadElement(p + i * stride));
    }
  });
}

void writeLane(const TensorView& view, std::int64_t offset, std::size_t axis,
               const ResultLane& lane) {
  const std::int64_t stride = view.strides[axis];
  dispatchDataType(view.type, [&]<typename T>(std::type_identity<T>) {
    T* p = elementPointer<T>(view.data, offset);
    for (std::size_t i = 0; i < lane.size(); ++i) {
      // storeElement converts each double to the output's element type, which keeps int32 indices
      // exact.
      storeElement(p + static_cast<std::int64_t>(i) * stride, lane[i]);
    }
  });
}

// Calls compute(lane, results) for every lane of `input` along `axis`: `lane` holds the lane's
// elements as float32, and compute fills one result lane per output. The outputs are dense
// arrays of one shape that equals the input's except along the axis.
template <std::size_t N, typename Compute>
void mapLanes(const MultiArray& input, std::size_t axis, const std::array<MultiArray, N>& outputs,
              Compute compute) {
  const TensorView& in = input.view();
  const std::int64_t length = in.shape[axis];
  // The first output's strides serve for all outputs, which is valid because every output is dense
  // and has the same shape.
  ops::forEachLane(in, outputs[0].strides(), axis, ThreadPool::shared(),
                   [&](std::int64_t inOffset, std::int64_t outOffset) {
                     // One buffer per worker thread and per instantiation, reused lane after lane.
                     thread_local Lane lane;
                     thread_local std::array<ResultLane, N> results;
                     readLane(in, inOffset, length, axis, lane);
                     compute(std::span<const float>(lane), results);
                     for (std::size_t n = 0; n < N; ++n) {
                       writeLane(outputs[n].view(), outOffset, axis, results[n]);
                     }
                   });
}

// An operation that turns each lane into one of the same length and the input's type.
template <typename Transform>
MultiArray transformLanes(const MultiArray& input, int axis, const char* operation,
                          Transform transform) {
  requireFloatingPoint(input, operation);
  const std::size_t along = axisOf(input, axis, operation);
  // A new dense array of the input's shape and type.
  MultiArray result(input.shape(), input.dataType());
  mapLanes<1>(input, along, {result}, [&](std::span<const float> lane, auto& results) {
    thread_local Lane out;
    out.resize(lane.size());
    transform(lane, std::span<float>(out));
    // Widens the float32 results to doubles for writeLane.
    results[0].assign(out.begin(), out.end());
  });
  return result;
}

// Lane positions in the given order (NaN last, equal values keeping their order).
void orderOf(std::span<const float> lane, SortOrder order, ResultLane& positions) {
  positions.resize(lane.size());
  // Positions are held as doubles so they can be written directly as int32 indices.
  std::iota(positions.begin(), positions.end(), 0.0);
  const auto before = [&](double a, double b) {
    const float x = lane[static_cast<std::size_t>(a)];
    const float y = lane[static_cast<std::size_t>(b)];
    // No NaN comes before anything, a number comes before a NaN, and two NaNs tie: ascending [3,
    // NaN, 1] gives positions [2, 0, 1].
    if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
    return order == SortOrder::ascending ? x < y : x > y;
  };
  // Stable, so equal values keep their index order.
  std::stable_sort(positions.begin(), positions.end(), before);
}

}  // namespace

MultiArray softmax(const MultiArray& input, int axis) {
  return transformLanes(
      input, axis, "softmax",
      [](std::span<const float> lane, std::span<float> out) { kernels::softmax(lane, out); });
}

MultiArray logSoftmax(const MultiArray& input, int axis) {
  return transformLanes(
      input, axis, "logSoftmax",
      [](std::span<const float> lane, std::span<float> out) { kernels::logSoftmax(lane, out); });
}

MultiArray cumulativeSum(const MultiArray& input, int axis) {
  return transformLanes(input, axis, "cumulativeSum",
                        [](std::span<const float> lane, std::span<float> out) {
                          // Running total in float32: [1, 2, 3] gives [1, 3, 6].
                          std::partial_sum(lane.begin(), lane.end(), out.begin());
                        });
}

// Element-wise without the pool: input elements are found through their strides by linear index,
// while the new dense result is written at that index directly.
MultiArray logarithm(const MultiArray& input) {
  requireFloatingPoint(input, "logarithm");
  MultiArray result(input.shape(), input.dataType());
  const TensorView& in = input.view();
  const TensorView& out = result.view();
  for (std::int64_t i = 0; i < input.count(); ++i) {
    const double value = loadAsDouble(in.type, in.data, in.offsetOfLinearIndex(i));
    // The logarithm is taken in float32, whatever the array's type.
    storeFromDouble(out.type, out.data, i, std::log(static_cast<float>(value)));
  }
  return result;
}

MultiArray sum(const MultiArray& input, int axis) {
  const std::size_t along = reducedAxisOf(input, axis, "sum");
  // The reduced axis stays with size 1: shape [2, 5] summed along axis 1 gives [2, 1].
  MultiArray result(withAxisSize(input.shape(), along, 1), input.dataType());
  mapLanes<1>(input, along, {result}, [](std::span<const float> lane, auto& results) {
    results[0].assign(1, kernels::sum(lane));
  });
  return result;
}

MultiArray argmax(const MultiArray& input, int axis) {
  const std::size_t along = reducedAxisOf(input, axis, "argmax");
  // The result holds int32 positions along the axis, whatever the input's type.
  MultiArray result(withAxisSize(input.shape(), along, 1), DataType::int32);
  mapLanes<1>(input, along, {result}, [](std::span<const float> lane, auto& results) {
    results[0].assign(1, static_cast<double>(kernels::maximum(lane).index));
  });
  return result;
}

TopK topK(const MultiArray& input, std::int64_t k, int axis) {
  const std::size_t along = reducedAxisOf(input, axis, "topK");
  if (k < 1) fail("topK: k is " + std::to_string(k) + ", it must be at least 1");
  // k is clipped to the axis length: k 5 on an axis of 3 gives 3 entries per lane.
  const Shape shape = withAxisSize(input.shape(), along, std::min(k, input.shape()[along]));
  TopK result{MultiArray(shape, input.dataType()), MultiArray(shape, DataType::int32)};
  mapLanes<2>(input, along, {result.values, result.indices},
              [k](std::span<const float> lane, auto& results) {
                const auto top = kernels::topK(lane, static_cast<std::size_t>(k));
                // The thread-local result lanes still hold the previous lane's values, so they are
                // cleared before filling.
                results[0].clear();
                results[1].clear();
                for (const auto& [value, index] : top) {
                  // Values and indices keep the order kernels::topK returns them in.
                  results[0].push_back(value);
                  results[1].push_back(static_cast<double>(index));
                }
              });
  return result;
}

MultiArray sortedIndices(const MultiArray& input, SortOrder order, int axis) {
  requireFloatingPoint(input, "sortedIndices");
  const std::size_t along = axisOf(input, axis, "sortedIndices");
  // Each lane of the result is a permutation of the lane's positions.
  MultiArray result(input.shape(), DataType::int32);
  mapLanes<1>(input, along, {result}, [order](std::span<const float> lane, auto& results) {
    orderOf(lane, order, results[0]);
  });
  return result;
}

// Accepts any element type, since elements are copied, not computed on.
MultiArray gather(const MultiArray& input, const MultiArray& indices, int axis) {
  const std::size_t along = axisOf(input, axis, "gather");
  if (indices.dataType() != DataType::int32) {
    fail("gather needs int32 indices, not " + dataTypeName(indices.dataType()));
  }
  const Shape& inShape = input.shape();
  const Shape& indexShape = indices.shape();
  // The indices must have the input's rank and match every dimension except the axis: input [2, 5]
  // with indices [2, 3] along axis 1 fits and yields [2, 3].
  bool fits = indexShape.size() == inShape.size();
  for (std::size_t d = 0; fits && d < inShape.size(); ++d) {
    fits = d == along || indexShape[d] == inShape[d];
  }
  if (!fits) {
    fail("gather: indices of shape " + describeShape(indexShape) +
         " do not fit an array of shape " + describeShape(inShape) + " along axis " +
         std::to_string(along));
  }
  MultiArray result(indexShape, input.dataType());
  const TensorView& in = input.view();
  const TensorView& index = indices.view();
  const TensorView& out = result.view();
  const std::int64_t length = inShape[along];
  const std::int64_t count = indexShape[along];
  // Walks every lane of the indices, input and output together, with the axis collapsed to size 1
  // and each array's own strides.
  const ops::ElementLoop<3> lanes(withAxisSize(indexShape, along, 1),
                                  {index.strides, in.strides, out.strides});
  dispatchDataType(in.type, [&]<typename T>(std::type_identity<T>) {
    // Covers the whole range of rows in this one call.
    lanes.forRows(0, lanes.rowCount(), [&](const std::array<std::int64_t, 3>& rowOffsets) {
      for (std::int64_t row = 0; row < lanes.rowLength(); ++row) {
        const std::int64_t indexLane = rowOffsets[0] + row * lanes.innerStride(0);
        const std::int64_t inLane = rowOffsets[1] + row * lanes.innerStride(1);
        const std::int64_t outLane = rowOffsets[2] + row * lanes.innerStride(2);
        for (std::int64_t j = 0; j < count; ++j) {
          const std::int32_t position =
              *elementPointer<std::int32_t>(index.data, indexLane + j * index.strides[along]);
          // Negative indices are not wrapped; the first one outside the axis throws, and the
          // partly written result is discarded with the exception.
          if (position < 0 || position >= length) {
            fail("gather: index " + std::to_string(position) + " is outside axis " +
                 std::to_string(along) + " of shape " + describeShape(inShape));
          }
          *elementPointer<T>(out.data, outLane + j * out.strides[along]) =
              *elementPointer<T>(in.data, inLane + position * in.strides[along]);
        }
      }
    });
  });
  return result;
}

}  // namespace hushscribe::runtime
