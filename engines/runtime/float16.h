#pragma once

#include <cstddef>
#include <cstdint>

namespace hushscribe::runtime {

// IEEE 754 binary16 conversions. Narrowing rounds to nearest, ties to even, keeps subnormals,
// infinities and the sign of zero, and turns every NaN into a quiet NaN. The bulk forms use the
// CPU's F16C instructions when it has them and give bit-identical results either way.

std::uint16_t floatToHalf(float value);
std::uint16_t doubleToHalf(double value);  // rounds once, not through float
float halfToFloat(std::uint16_t half);

void floatsToHalves(const float* source, std::uint16_t* destination, std::size_t count);
void halvesToFloats(const std::uint16_t* source, float* destination, std::size_t count);

// The portable forms of the bulk conversions, kept callable so tests can compare both paths.
void floatsToHalvesPortable(const float* source, std::uint16_t* destination, std::size_t count);
void halvesToFloatsPortable(const std::uint16_t* source, float* destination, std::size_t count);

// Whether the bulk conversions run on F16C here.
bool hasHardwareHalfConversion();

}  // namespace hushscribe::runtime
