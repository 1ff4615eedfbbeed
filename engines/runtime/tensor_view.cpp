/*
 * Maps row-major element positions to strided offsets, and builds dense row-major views over
 * buffers the caller owns.
 */
#include "engines/runtime/tensor_view.h"

namespace hushscribe::runtime {

std::int64_t TensorView::offsetOfLinearIndex(std::int64_t index) const {
  std::int64_t offset = 0;
  // The last axis goes first, and each remainder is that axis's coordinate. For example, shape
  // [2,3] with strides [1,2] and index 4 gives 1*2 + 1*1 = 3.
  for (std::size_t i = shape.size(); i-- > 0;) {
    offset += (index % shape[i]) * strides[i];
    index /= shape[i];
  }
  return offset;
}

TensorView contiguousView(DataType type, const Shape& shape, void* data) {
  return TensorView{type, shape, contiguousStrides(shape), static_cast<std::byte*>(data)};
}

}  // namespace hushscribe::runtime
