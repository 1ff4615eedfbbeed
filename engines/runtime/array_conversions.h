#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engines/runtime/multi_array.h"

namespace hushscribe::runtime {

// Conversions between arrays of the four element types and between arrays and plain vectors.
// Elements are visited in row-major order through the array's strides. Narrowing follows the
// runtime's element rules: float16 rounds to nearest even, int32 truncates toward zero and
// saturates (NaN becomes 0).

// A dense copy of `input` with elements of `type`. Throws RuntimeError (invalidArgument) for a
// type arrays cannot hold.
MultiArray cast(const MultiArray& input, DataType type);

// The elements in row-major order, converted to T (float, double or std::int32_t).
template <typename T>
std::vector<T> toVector(const MultiArray& input);

// A dense array of `shape` holding `values` in row-major order: float32 for float, double for
// double, int32 for std::int32_t. Throws RuntimeError (invalidArgument) when the counts differ.
template <typename T>
MultiArray fromVector(std::span<const T> values, const Shape& shape);

}  // namespace hushscribe::runtime
