#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hushscribe::runtime {

// The element kinds an array can hold. Models and callers tell them apart by kind only.
// bfloat16 and int8 are weight storage: only a model's constants hold them, and only the ops
// that read weights accept them.
enum class DataType : std::uint8_t { float16, float32, float64, int32, bfloat16, int8 };

// Bytes per element: 2, 4, 8, 4, 2 and 1.
std::size_t elementSize(DataType type);

// "float16", "float32", "double", "int32", "bfloat16" or "int8", for error messages.
std::string dataTypeName(DataType type);

bool isFloatingPoint(DataType type);

// Whether arrays, model inputs and outputs and computed values may have this type (all but the
// weight storage types).
bool isArrayType(DataType type);

// Dimension sizes, outermost first.
using Shape = std::vector<std::int64_t>;
// Distance between neighbouring elements along each dimension, in elements (not bytes).
using Strides = std::vector<std::int64_t>;

// Product of the dimensions (1 for rank 0).
std::int64_t elementCount(const Shape& shape);

// Row-major strides of a dense array of this shape.
Strides contiguousStrides(const Shape& shape);

// "[1, 640, 1]".
std::string describeShape(const Shape& shape);

}  // namespace hushscribe::runtime
