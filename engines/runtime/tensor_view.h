#pragma once

#include <cstddef>

#include "engines/runtime/data_type.h"

namespace hushscribe::runtime {

// A typed window onto memory owned elsewhere: what the ops and the executor work on. `data`
// points at element 0; every other element is found through the strides, which may be anything
// non-negative (zero repeats an element, as broadcasting does).
struct TensorView {
  DataType type = DataType::float32;
  Shape shape;
  Strides strides;
  std::byte* data = nullptr;

  std::size_t rank() const { return shape.size(); }
  std::int64_t count() const { return elementCount(shape); }
  bool isContiguous() const { return strides == contiguousStrides(shape); }
  // Element offset (in elements) of the element at this row-major position.
  std::int64_t offsetOfLinearIndex(std::int64_t index) const;
};

// A dense view over a buffer with row-major strides.
TensorView contiguousView(DataType type, const Shape& shape, void* data);

}  // namespace hushscribe::runtime
