// gather: picks slices of a tensor by the indices held in another.
#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime::ops {
namespace {

TensorType gatherOutputType(std::span<const TensorType> inputs, const Attributes& attributes) {
  const TensorType& data = inputs[0];
  const TensorType& indices = inputs[1];
  if (indices.type != DataType::int32) {
    throw OpError("gather indices must be int32, got " + dataTypeName(indices.type));
  }
  const std::size_t axis = normalizeAxis(intAttribute(attributes, "axis", 0), data.shape.size());
  Shape shape(data.shape.begin(), data.shape.begin() + static_cast<std::ptrdiff_t>(axis));
  shape.insert(shape.end(), indices.shape.begin(), indices.shape.end());
  shape.insert(shape.end(), data.shape.begin() + static_cast<std::ptrdiff_t>(axis) + 1,
               data.shape.end());
  return {data.type, shape};
}

// An index into an axis of `size`, negative ones counting from the end; OpError outside it.
std::int64_t axisIndex(std::int64_t index, std::int64_t size) {
  const std::int64_t position = index < 0 ? index + size : index;
  if (position < 0 || position >= size) {
    throw OpError("gather index " + std::to_string(index) + " is outside an axis of " +
                  std::to_string(size));
  }
  return position;
}

// Indices a model holds as a constant are checked before the first prediction needs them.
void checkConstantIndices(std::span<const TensorView> inputs, const Attributes& attributes) {
  const TensorView& indices = inputs[1];
  if (indices.data == nullptr) return;
  const std::size_t axis = normalizeAxis(intAttribute(attributes, "axis", 0), inputs[0].rank());
  for (std::int64_t j = 0; j < indices.count(); ++j) {
    axisIndex(*elementPointer<std::int32_t>(indices.data, indices.offsetOfLinearIndex(j)),
              inputs[0].shape[axis]);
  }
}

// Anything outside the axis is refused, never read.
void runGather(std::span<const TensorView> inputs, const TensorView& output,
               const Attributes& attributes, ThreadPool& pool) {
  const TensorView& data = inputs[0];
  const TensorView& indices = inputs[1];
  const std::size_t axis = normalizeAxis(intAttribute(attributes, "axis", 0), data.rank());
  const auto at = [](const auto& list, std::size_t from, std::size_t to) {
    return std::vector<std::int64_t>(list.begin() + static_cast<std::ptrdiff_t>(from),
                                     list.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // One slice of the data (the axis removed) and where it lands in the output.
  Shape sliceShape = at(data.shape, 0, axis);
  Strides dataStrides = at(data.strides, 0, axis);
  Strides outputStrides = at(output.strides, 0, axis);
  const std::size_t indexRank = indices.rank();
  for (std::size_t d = axis + 1; d < data.rank(); ++d) {
    sliceShape.push_back(data.shape[d]);
    dataStrides.push_back(data.strides[d]);
    outputStrides.push_back(output.strides[d - 1 + indexRank]);
  }
  const std::size_t width = elementSize(data.type);
  const std::int64_t size = data.shape[axis];
  for (std::int64_t j = 0; j < indices.count(); ++j) {
    const std::int64_t index = axisIndex(
        *elementPointer<std::int32_t>(indices.data, indices.offsetOfLinearIndex(j)), size);
    // Where index j sits among the output's index dimensions.
    std::int64_t outputOffset = 0;
    std::int64_t rest = j;
    for (std::size_t k = indexRank; k-- > 0;) {
      outputOffset += (rest % indices.shape[k]) * output.strides[axis + k];
      rest /= indices.shape[k];
    }
    const TensorView source{
        data.type, sliceShape, dataStrides,
        data.data + index * data.strides[axis] * static_cast<std::int64_t>(width)};
    const TensorView destination{output.type, sliceShape, outputStrides,
                                 output.data + outputOffset * static_cast<std::int64_t>(width)};
    copyElements(source, destination, pool);
  }
}

const OpDefinition kOps[] = {
    {"gather", 2, 2, gatherOutputType, runGather, {.checkConstants = checkConstantIndices}},
};

}  // namespace

std::span<const OpDefinition> indexingOps() { return kOps; }

}  // namespace hushscribe::runtime::ops
