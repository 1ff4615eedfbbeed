// Ops that move elements without arithmetic: reshape, transpose, slice, concat.
#include <algorithm>
#include <numeric>

#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/op.h"
#include "engines/runtime/size_limits.h"

namespace hushscribe::runtime::ops {
namespace {

// `shape` may hold one -1, the size that makes the element counts equal.
TensorType reshapeOutputType(std::span<const TensorType> inputs, const Attributes& attributes) {
  Shape shape = sizesAttribute(attributes, "shape", -1, std::nullopt);
  const std::int64_t count = elementCount(inputs[0].shape);
  const auto inferred = std::count(shape.begin(), shape.end(), -1);
  if (inferred > 1) throw OpError("reshape to " + describeShape(shape) + " infers two sizes");
  std::optional<std::int64_t> known = 1;
  for (auto d : shape) {
    if (d != -1 && known) known = checkedProduct(*known, d);
  }
  // With no -1 the known product must equal the element count; with one, it must be positive and
  // divide the count, so an input of 24 elements reshaped to [4, -1] gives known = 4 and the -1
  // becomes 6. A zero size next to a -1 is refused, which keeps the division below from dividing
  // by zero, and when checkedProduct yields no value, known stays empty and the reshape is
  // refused.
  const bool fits = known && (inferred == 0 ? *known == count : *known > 0 && count % *known == 0);
  if (!fits) {
    throw OpError("cannot reshape " + describeShape(inputs[0].shape) + " to " +
                  describeShape(shape));
  }
  if (inferred == 1) *std::find(shape.begin(), shape.end(), -1) = count / *known;
  return {inputs[0].type, shape};
}

void runReshape(std::span<const TensorView> inputs, const TensorView& output, const Attributes&,
                ThreadPool& pool) {
  // The output is dense, so laying the input's elements out in row-major order is the reshape.
  copyElements(inputs[0], contiguousView(output.type, inputs[0].shape, output.data), pool);
}

// Sorting and comparing with 0..rank-1 demands each axis exactly once: [1, 0, 1] sorts to [0, 1,
// 1] and is refused, as is a list of the wrong length.
std::vector<std::int64_t> permutationOf(const Attributes& attributes, std::size_t rank) {
  auto permutation = intsAttribute(attributes, "permutation");
  std::vector<std::int64_t> sorted = permutation;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::int64_t> identity(rank);
  std::iota(identity.begin(), identity.end(), 0);
  if (sorted != identity) {
    throw OpError("permutation " + describeShape(permutation) + " does not fit rank " +
                  std::to_string(rank));
  }
  return permutation;
}

TensorType transposeOutputType(std::span<const TensorType> inputs, const Attributes& attributes) {
  const auto permutation = permutationOf(attributes, inputs[0].shape.size());
  Shape shape;
  // Output dimension i takes the size of input dimension permutation[i]: [2, 3, 4] with [2, 0, 1]
  // gives [4, 2, 3].
  for (auto axis : permutation) shape.push_back(inputs[0].shape[static_cast<std::size_t>(axis)]);
  return {inputs[0].type, shape};
}

void runTranspose(std::span<const TensorView> inputs, const TensorView& output,
                  const Attributes& attributes, ThreadPool& pool) {
  const TensorView& input = inputs[0];
  // Reads the input through its own strides reordered to match the output, so the copy alone moves
  // the elements: input [2, 3] with strides [3, 1] and permutation [1, 0] is read as shape [3, 2]
  // with strides [1, 3].
  TensorView permuted{input.type, output.shape, {}, input.data};
  for (auto axis : permutationOf(attributes, input.rank())) {
    permuted.strides.push_back(input.strides[static_cast<std::size_t>(axis)]);
  }
  copyElements(permuted, output, pool);
}

// Start, stop and step of each axis, clamped like Python slices with positive steps. A step
// longer than its axis selects what a step of the axis's length does, and is kept to that.
struct SliceBounds {
  std::vector<std::int64_t> start, step;
  Shape shape;
};

SliceBounds sliceBounds(const Shape& shape, const Attributes& attributes) {
  const auto begin = intsAttribute(attributes, "begin");
  const auto end = intsAttribute(attributes, "end");
  const auto step =
      sizesAttribute(attributes, "step", 1, std::vector<std::int64_t>(shape.size(), 1));
  if (begin.size() != shape.size() || end.size() != shape.size() || step.size() != shape.size()) {
    throw OpError("slice bounds need one entry per axis of " + describeShape(shape));
  }
  SliceBounds bounds;
  for (std::size_t d = 0; d < shape.size(); ++d) {
    const auto clamp = [&](std::int64_t i) {
      return std::clamp<std::int64_t>(i < 0 ? i + shape[d] : i, 0, shape[d]);
    };
    const std::int64_t from = clamp(begin[d]);
    // An end at or before the begin gives an empty axis rather than a negative size.
    const std::int64_t to = std::max(from, clamp(end[d]));
    // Capping the step at the axis length keeps the sum in the size below within twice the axis
    // length; the max with 1 keeps the divisor positive on a size-0 axis.
    const std::int64_t stride = std::min(step[d], std::max<std::int64_t>(shape[d], 1));
    bounds.start.push_back(from);
    bounds.step.push_back(stride);
    // Ceiling division: an axis of 10 with begin -3, end 100 and step 2 becomes from 7, to 10,
    // size (3 + 1) / 2 = 2, selecting elements 7 and 9.
    bounds.shape.push_back((to - from + stride - 1) / stride);
  }
  return bounds;
}

TensorType sliceOutputType(std::span<const TensorType> inputs, const Attributes& attributes) {
  return {inputs[0].type, sliceBounds(inputs[0].shape, attributes).shape};
}

void runSlice(std::span<const TensorView> inputs, const TensorView& output,
              const Attributes& attributes, ThreadPool& pool) {
  const TensorView& input = inputs[0];
  const SliceBounds bounds = sliceBounds(input.shape, attributes);
  TensorView window{input.type, bounds.shape, {}, input.data};
  std::int64_t offset = 0;
  for (std::size_t d = 0; d < input.rank(); ++d) {
    offset += bounds.start[d] * input.strides[d];
    // Stepping multiplies the stride, so the window reads every step-th element without copying
    // the input.
    window.strides.push_back(input.strides[d] * bounds.step[d]);
  }
  // In an empty slice a start can sit at the end of its axis, so the pointer is moved only when
  // something will be read.
  if (output.count() > 0)
    window.data += offset * static_cast<std::int64_t>(elementSize(input.type));
  copyElements(window, output, pool);
}

TensorType concatOutputType(std::span<const TensorType> inputs, const Attributes& attributes) {
  requireTypes(inputs, {DataType::float16, DataType::float32, DataType::float64, DataType::int32},
               "concat");
  const std::size_t axis = normalizeAxis(intAttribute(attributes, "axis"), inputs[0].shape.size());
  Shape shape = inputs[0].shape;
  // The axis size starts at zero and collects each input's size along it: [2, 3] and [2, 5] on
  // axis 1 give [2, 8].
  shape[axis] = 0;
  for (const auto& input : inputs) {
    Shape expected = shape;
    // An input of another rank can never match, since the lengths differ; the 0 only avoids
    // reading its shape at an axis it may not have.
    expected[axis] = input.shape.size() == shape.size() ? input.shape[axis] : 0;
    if (input.shape != expected) {
      throw OpError("concat inputs " + describeShape(inputs[0].shape) + " and " +
                    describeShape(input.shape) + " differ off the axis");
    }
    shape[axis] += input.shape[axis];
  }
  return {inputs[0].type, shape};
}

void runConcat(std::span<const TensorView> inputs, const TensorView& output,
               const Attributes& attributes, ThreadPool& pool) {
  const std::size_t axis = normalizeAxis(intAttribute(attributes, "axis"), output.rank());
  std::int64_t position = 0;
  for (const auto& input : inputs) {
    // Each input lands in a window of the output with the output's strides, moved along the axis
    // by the sizes of the inputs before it.
    TensorView part{output.type, input.shape, output.strides,
                    output.data + position * output.strides[axis] *
                                      static_cast<std::int64_t>(elementSize(output.type))};
    // An empty input writes nothing and its window may point past the output, so its copy is
    // skipped while position still advances by zero.
    if (input.count() > 0) copyElements(input, part, pool);
    position += input.shape[axis];
  }
}

// The two numbers bound how many inputs each op accepts, so concat takes from 1 to 64.
const OpDefinition kOps[] = {
    {"reshape", 1, 1, reshapeOutputType, runReshape},
    {"transpose", 1, 1, transposeOutputType, runTranspose},
    {"slice", 1, 1, sliceOutputType, runSlice},
    {"concat", 1, 64, concatOutputType, runConcat},
};

}  // namespace

std::span<const OpDefinition> layoutOps() { return kOps; }

}  // namespace hushscribe::runtime::ops
