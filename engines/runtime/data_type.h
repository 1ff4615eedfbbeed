#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hushscribe::runtime {

// The element kinds an array can hold. Models and callers tell them apart by kind only.
enum class DataType : std::uint8_t { float16, float32, float64, int32 };

// Bytes per element: 2, 4, 8 and 4.
std::size_t elementSize(DataType type);

// "float16", "float32", "double" or "int32", for error messages.
std::string dataTypeName(DataType type);

bool isFloatingPoint(DataType type);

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
