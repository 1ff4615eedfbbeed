#pragma once

#include <cstddef>
#include <cstdint>

namespace hushscribe::runtime {

// bfloat16: the upper half of an IEEE binary32. Narrowing rounds to nearest, ties to even, and
// turns every NaN into a quiet NaN; widening is exact.

std::uint16_t floatToBfloat16(float value);
float bfloat16ToFloat(std::uint16_t bits);

void floatsToBfloat16s(const float* source, std::uint16_t* destination, std::size_t count);
void bfloat16sToFloats(const std::uint16_t* source, float* destination, std::size_t count);

}  // namespace hushscribe::runtime
