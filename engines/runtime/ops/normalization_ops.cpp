// Ops that work on whole lanes along one axis: softmax, log-softmax, layer normalization, argmax.
#include <cmath>
#include <limits>

#include "engines/runtime/kernels/vector_math.h"
#include "engines/runtime/ops/lane_loops.h"
#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime::ops {
namespace {

// The "axis" attribute defaults to -1, the last dimension. normalizeAxis throws OpError for an
// axis outside [-rank, rank), so a bad axis is refused when the model loads.
std::size_t axisOf(const TensorType& input, const Attributes& attributes) {
  return normalizeAxis(intAttribute(attributes, "axis", -1), input.shape.size());
}

// The run-time counterpart of the overload above, taking the rank from the view. outputType has
// already accepted this axis, so at run time it yields the same non-negative index.
std::size_t axisOf(const TensorView& input, const Attributes& attributes) {
  return normalizeAxis(intAttribute(attributes, "axis", -1), input.rank());
}

// Only the first input's element type is checked here; layerNormOutputType checks its scale and
// offset separately. The axisOf result is discarded because the call is made only for its OpError.
// The output has exactly the input's type and shape.
TensorType sameAsInput(std::span<const TensorType> inputs, const Attributes& attributes) {
  requireTypes(inputs.first(1), {DataType::float16, DataType::float32, DataType::float64},
               "normalization");
  axisOf(inputs[0], attributes);
  return inputs[0];
}

// Calls f(std::type_identity<T>{}) for the floating-point element type of `type`.
template <typename F>
void dispatchFloatType(DataType type, F&& f) {
  // int32 is filtered out at compile time, so f is never instantiated for it. These ops'
  // outputType functions have already refused int32.
  dispatchDataType(type, [&]<typename T>(std::type_identity<T> tag) {
    if constexpr (!std::is_same_v<T, std::int32_t>) f(tag);
  });
}

// Calls transform(lane) for every lane along the axis, writing the lane back to the output.
template <typename T, typename Transform>
void transformLanes(const TensorView& input, const TensorView& output, std::size_t axis,
                    ThreadPool& pool, Transform transform) {
  // length is the size of the normalized dimension; every lane has this many elements.
  const std::int64_t length = input.shape[axis];
  forEachLane(input, output.strides, axis, pool, [&](std::int64_t in, std::int64_t out) {
    // Each pool thread keeps its own buffer across lanes and across calls, so lanes running in
    // parallel never share one. Input and output are read and written at their own strides along
    // the axis.
    thread_local std::vector<ComputeType<T>> lane;
    readLane<T>(input, in, input.strides[axis], length, lane);
    transform(lane);
    writeLane<T>(output, out, output.strides[axis], lane);
  });
}

// Subtracts the lane's maximum, puts e^(each) into `exponentials` and returns their sum.
template <typename V>
V shiftAndExponentiate(std::vector<V>& lane, std::vector<V>& exponentials) {
  // The maximum starts at -infinity, so any finite element replaces it. After the shift, the
  // largest term is e^0 = 1, so exp cannot overflow and the sum is at least 1. Example: {1000,
  // 1001} becomes {-1, 0}, the exponentials are {0.368, 1} and the sum is 1.368.
  V maximum = -std::numeric_limits<V>::infinity();
  for (V v : lane) maximum = std::max(maximum, v);
  // The lane itself is left shifted, and runLogSoftmax relies on that.
  for (V& v : lane) v -= maximum;
  exponentials = lane;
  // float compute values go through the vector exp kernel; other compute types use std::exp
  // element by element.
  if constexpr (std::is_same_v<V, float>) {
    kernels::expInPlace(exponentials.data(), exponentials.size());
  } else {
    for (V& v : exponentials) v = std::exp(v);
  }
  V sum = 0;
  for (V v : exponentials) sum += v;
  return sum;
}

void runSoftmax(std::span<const TensorView> inputs, const TensorView& output,
                const Attributes& attributes, ThreadPool& pool) {
  dispatchFloatType(output.type, [&]<typename T>(std::type_identity<T>) {
    transformLanes<T>(inputs[0], output, axisOf(inputs[0], attributes), pool, [](auto& lane) {
      thread_local std::vector<ComputeType<T>> exponentials;
      const auto sum = shiftAndExponentiate(lane, exponentials);
      // softmax = e^(x-max) / sum. For the shifted lane {-1, 0} with sum 1.368, this gives {0.269,
      // 0.731}.
      for (std::size_t i = 0; i < lane.size(); ++i) lane[i] = exponentials[i] / sum;
    });
  });
}

void runLogSoftmax(std::span<const TensorView> inputs, const TensorView& output,
                   const Attributes& attributes, ThreadPool& pool) {
  dispatchFloatType(output.type, [&]<typename T>(std::type_identity<T>) {
    transformLanes<T>(inputs[0], output, axisOf(inputs[0], attributes), pool, [](auto& lane) {
      thread_local std::vector<ComputeType<T>> exponentials;
      // log-softmax = (x - max) - log(sum), taken from the shifted lane, so no small quotient is
      // ever logged. For {-1, 0}, log(1.368) = 0.313, which gives {-1.313, -0.313}.
      const auto logSum = std::log(shiftAndExponentiate(lane, exponentials));
      for (auto& v : lane) v -= logSum;
    });
  });
}

// Scale (input 1) and offset (input 2), when given, must be one-dimensional, as long as the
// normalized axis, and of the input's element type. For example, an input of [2, 5, 384] with axis
// -1 needs both to be [384].
TensorType layerNormOutputType(std::span<const TensorType> inputs, const Attributes& attributes) {
  TensorType result = sameAsInput(inputs, attributes);
  const std::int64_t length = result.shape[axisOf(result, attributes)];
  for (std::size_t i = 1; i < inputs.size(); ++i) {
    if (inputs[i].type != result.type || inputs[i].shape != Shape{length}) {
      throw OpError("layerNorm scale and offset must be " +
                    describeTensorType({result.type, {length}}) + ", got " +
                    describeTensorType(inputs[i]));
    }
  }
  return result;
}

// The sum of term(i) for i below `count`, in eight running sums that the compiler keeps in one
// vector register, added up at the end.
template <typename Term>
float sumOf(std::size_t count, Term term) {
  // Eight independent accumulators let the additions proceed without each one waiting on the
  // previous. The summation order differs from a plain loop, so float results may differ in the
  // last bits. Example with count 19: i = 0..15 fill the eight sums, 16..18 go straight into sum,
  // and the eight sums are added last.
  constexpr std::size_t kLanes = 8;
  float lanes[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) lanes[l] += term(i + l);
  }
  float sum = 0;
  for (; i < count; ++i) sum += term(i);
  for (float lane : lanes) sum += lane;
  return sum;
}

// One float32 lane laid out densely, normalised where it lies: no copies in and out, and every
// loop a vector one. `centred` is scratch of the lane's length.
void normalizeDenseLane(const float* in, float* out, std::size_t length, const float* scale,
                        const float* offset, float epsilon, float* centred) {
  // Two passes: the mean first, then squared deviations from it, rather than a single pass over x
  // and x².
  const float mean =
      sumOf(length, [&](std::size_t i) { return in[i]; }) / static_cast<float>(length);
  for (std::size_t i = 0; i < length; ++i) centred[i] = in[i] - mean;
  const float variance = sumOf(length, [&](std::size_t i) { return centred[i] * centred[i]; }) /
                         static_cast<float>(length);
  // epsilon keeps the root positive for a constant lane. There the variance is 0, and with epsilon
  // 1e-5 the inverse is about 316.2, so every output equals the offset.
  const float inverse = 1.0f / std::sqrt(variance + epsilon);
  // Without scale and offset inputs, these are the filled defaults of 1 and 0, giving the plain
  // normalized value.
  for (std::size_t i = 0; i < length; ++i) out[i] = centred[i] * inverse * scale[i] + offset[i];
}

// (x - mean) / sqrt(variance + epsilon), then times the scale and plus the offset when given.
void runLayerNorm(std::span<const TensorView> inputs, const TensorView& output,
                  const Attributes& attributes, ThreadPool& pool) {
  const std::size_t axis = axisOf(inputs[0], attributes);
  // epsilon is read as a double and narrowed to each compute type where it is used.
  const double epsilon = floatAttribute(attributes, "epsilon", 1e-5);
  dispatchFloatType(inputs[0].type, [&]<typename T>(std::type_identity<T>) {
    using V = ComputeType<T>;
    const std::int64_t length = inputs[0].shape[axis];
    // Defaults of 1 and 0 stand in when the node omits scale or offset, so both paths can always
    // multiply and add.
    std::vector<V> scale(static_cast<std::size_t>(length), V(1));
    std::vector<V> offset(static_cast<std::size_t>(length), V(0));
    // outputType fixed these inputs to shape {length}, so one read from element 0 along their only
    // stride fills the whole vector.
    if (inputs.size() > 1) readLane<T>(inputs[1], 0, inputs[1].strides[0], length, scale);
    if (inputs.size() > 2) readLane<T>(inputs[2], 0, inputs[2].strides[0], length, offset);
    if constexpr (std::is_same_v<T, float>) {
      // The fast path applies only to float32 with the input and output both contiguous along the
      // axis. It works on pointers into the buffers directly; any other layout falls through to
      // the copying path below.
      if (inputs[0].strides[axis] == 1 && output.strides[axis] == 1) {
        forEachLane(inputs[0], output.strides, axis, pool, [&](std::int64_t in, std::int64_t out) {
          thread_local std::vector<float> centred;
          // Resizing to an unchanged length does not reallocate, so after the first lane this
          // costs nothing per call.
          centred.resize(static_cast<std::size_t>(length));
          normalizeDenseLane(elementPointer<float>(inputs[0].data, in),
                             elementPointer<float>(output.data, out), centred.size(), scale.data(),
                             offset.data(), static_cast<float>(epsilon), centred.data());
        });
        // Returning here keeps the general path from normalizing the same lanes a second time.
        return;
      }
    }
    // The general path uses the same formula, with plain sequential sums in the compute type, over
    // a copy of each lane.
    transformLanes<T>(inputs[0], output, axis, pool, [&](std::vector<V>& lane) {
      V mean = 0;
      for (V v : lane) mean += v;
      mean /= static_cast<V>(length);
      V variance = 0;
      for (V v : lane) variance += (v - mean) * (v - mean);
      variance /= static_cast<V>(length);
      const V inverse = V(1) / std::sqrt(variance + static_cast<V>(epsilon));
      for (std::size_t i = 0; i < lane.size(); ++i) {
        lane[i] = (lane[i] - mean) * inverse * scale[i] + offset[i];
      }
    });
  });
}

// The output's strides in the input's rank, for an output that may have dropped the axis.
Strides laneOutputStrides(const TensorView& input, const TensorView& output, std::size_t axis) {
  // With keepDimensions at 0, the output lacks the axis. Inserting a stride of 0 there gives
  // forEachLane strides in the input's rank, and every step along the axis maps to the one output
  // element. Example: input [4, 10], axis 1, output [4] with strides {1} gives {1, 0}.
  Strides strides = output.strides;
  if (output.rank() < input.rank()) {
    strides.insert(strides.begin() + static_cast<std::ptrdiff_t>(axis), 0);
  }
  return strides;
}

TensorType argmaxOutputType(std::span<const TensorType> inputs, const Attributes& attributes) {
  // int32 is allowed here, unlike the float-only ops. The result is always int32 indices, whatever
  // the input type.
  requireTypes(inputs, {DataType::float16, DataType::float32, DataType::float64, DataType::int32},
               "argmax");
  const std::size_t axis = axisOf(inputs[0], attributes);
  // run reads element 0 of every lane unconditionally, so an empty axis is refused at load
  // instead.
  if (inputs[0].shape[axis] == 0) throw OpError("argmax over an empty axis");
  Shape shape = inputs[0].shape;
  if (intAttribute(attributes, "keepDimensions", 0) != 0) {
    shape[axis] = 1;
  } else {
    shape.erase(shape.begin() + static_cast<std::ptrdiff_t>(axis));
  }
  return {DataType::int32, shape};
}

// The index of the first largest element of each lane; NaN never wins.
void runArgmax(std::span<const TensorView> inputs, const TensorView& output,
               const Attributes& attributes, ThreadPool& pool) {
  const TensorView& input = inputs[0];
  const std::size_t axis = axisOf(input, attributes);
  const Strides outputStrides = laneOutputStrides(input, output, axis);
  // This uses the full dispatchDataType, not the float-only one, so int32 inputs are handled too.
  dispatchDataType(input.type, [&]<typename T>(std::type_identity<T>) {
    const std::int64_t length = input.shape[axis];
    const std::int64_t stride = input.strides[axis];
    forEachLane(input, outputStrides, axis, pool, [&](std::int64_t in, std::int64_t out) {
      const T* p = elementPointer<T>(input.data, in);
      std::int32_t best = 0;
      auto bestValue = loadElement(p);
      for (std::int64_t i = 1; i < length; ++i) {
        const auto v = loadElement(p + i * stride);
        // bestValue != bestValue is true only for NaN, so a leading NaN is replaced by the first
        // non-NaN element. A later NaN fails v > bestValue. The strict > keeps the first of equal
        // maxima. Example: {NaN, 3, 5, 5} gives 2, and a lane of only NaN gives 0.
        if (v > bestValue || (bestValue != bestValue && v == v)) {
          best = static_cast<std::int32_t>(i);
          bestValue = v;
        }
      }
      *elementPointer<std::int32_t>(output.data, out) = best;
    });
  });
}

// reduceMax / reduceMean over one axis, kept as size 1 or dropped like argmax.
TensorType reduceOutputType(std::span<const TensorType> inputs, const Attributes& attributes) {
  // Reductions reuse argmax's shape rules, then take back the input's element type. int32 must be
  // refused here because argmaxOutputType accepted it.
  TensorType result = argmaxOutputType(inputs, attributes);
  result.type = inputs[0].type;
  if (result.type == DataType::int32) throw OpError("reductions take floating-point tensors");
  return result;
}

template <bool mean>
void runReduce(std::span<const TensorView> inputs, const TensorView& output,
               const Attributes& attributes, ThreadPool& pool) {
  const TensorView& input = inputs[0];
  const std::size_t axis = axisOf(input, attributes);
  const Strides outputStrides = laneOutputStrides(input, output, axis);
  dispatchFloatType(input.type, [&]<typename T>(std::type_identity<T>) {
    const std::int64_t length = input.shape[axis];
    const std::int64_t stride = input.strides[axis];
    forEachLane(input, outputStrides, axis, pool, [&](std::int64_t in, std::int64_t out) {
      const T* p = elementPointer<T>(input.data, in);
      // Element 0 is the starting value; argmaxOutputType already refused an empty axis.
      auto result = loadElement(p);
      for (std::int64_t i = 1; i < length; ++i) {
        const auto v = loadElement(p + i * stride);
        // For max, v != v lets a NaN replace the result. After that, neither test passes for a
        // number, so NaN propagates, unlike in argmax. For mean, this is a running sum in the
        // loaded value's type.
        result = mean ? result + v : (v > result || v != v ? v : result);
      }
      // Example: {1, 2, 6} sums to 9, and dividing by length 3 gives 3.
      if constexpr (mean) result /= static_cast<decltype(result)>(length);
      storeElement(elementPointer<T>(output.data, out), result);
    });
  });
}

// Each entry gives the name, the minimum and maximum input counts, the type check run at load and
// the kernel. layerNorm takes 1 to 3 inputs, with scale and offset optional. No entry sets traits,
// so all use the defaults.
const OpDefinition kOps[] = {
    {"softmax", 1, 1, sameAsInput, runSoftmax},
    {"logSoftmax", 1, 1, sameAsInput, runLogSoftmax},
    {"layerNorm", 1, 3, layerNormOutputType, runLayerNorm},
    {"argmax", 1, 1, argmaxOutputType, runArgmax},
    {"reduceMax", 1, 1, reduceOutputType, runReduce<false>},
    {"reduceMean", 1, 1, reduceOutputType, runReduce<true>},
};

}  // namespace

// findOp scans this table among the other families.
std::span<const OpDefinition> normalizationOps() { return kOps; }

}  // namespace hushscribe::runtime::ops
