/*
 * Answers the questions the rest of the runtime asks about element types and shapes: byte sizes,
 * names for messages, which types are floating point or allowed in arrays, element counts,
 * row-major strides and printable shapes.
 */
#include "engines/runtime/data_type.h"

namespace hushscribe::runtime {

std::size_t elementSize(DataType type) {
  switch (type) {
    case DataType::float16:
    case DataType::bfloat16:
      return 2;
    case DataType::float64:
      return 8;
    case DataType::int8:
      return 1;
    case DataType::float32:
    case DataType::int32:
      break;
  }
  return 4;
}

std::string dataTypeName(DataType type) {
  switch (type) {
    case DataType::float16:
      return "float16";
    case DataType::float32:
      return "float32";
    case DataType::float64:
      return "double";
    case DataType::bfloat16:
      return "bfloat16";
    case DataType::int8:
      return "int8";
    case DataType::int32:
      break;
  }
  return "int32";
}

bool isFloatingPoint(DataType type) { return type != DataType::int32 && type != DataType::int8; }

// Relies on the enum order: the four array types come first, and the weight storage types come
// after int32.
bool isArrayType(DataType type) { return type <= DataType::int32; }

std::int64_t elementCount(const Shape& shape) {
  std::int64_t count = 1;
  for (auto d : shape) count *= d;
  return count;
}

Strides contiguousStrides(const Shape& shape) {
  Strides strides(shape.size());
  std::int64_t step = 1;
  // Walks from the innermost dimension outward, so shape [2, 3, 4] gives strides [12, 4, 1].
  for (std::size_t i = shape.size(); i-- > 0;) {
    strides[i] = step;
    step *= shape[i];
  }
  return strides;
}

std::string describeShape(const Shape& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

}  // namespace hushscribe::runtime
