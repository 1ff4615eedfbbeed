#pragma once

#include <cstddef>
#include <cstdint>

namespace hushscribe::runtime::kernels {

// Rounds `count` floats to bfloat16, bit for bit as floatToBfloat16 does (to nearest, ties to
// even; NaNs stay NaN), eight at a time where the CPU has the vector kernels: rows a bfloat16
// product reads are rounded on every call.
void roundToBfloat16(const float* source, std::uint16_t* destination, std::size_t count);

}  // namespace hushscribe::runtime::kernels
