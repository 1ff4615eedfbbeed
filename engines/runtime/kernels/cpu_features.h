#pragma once

namespace hushscribe::runtime::kernels {

// Whether this CPU converts between half and single precision in hardware (F16C with AVX).
bool hasF16C();

// Whether this CPU runs the vector kernels (AVX2, FMA and F16C, which come together); checked
// once.
bool hasVectorKernels();

// Whether this CPU also runs the 512-bit kernels (AVX-512 F, BW and VL); checked once.
bool hasWideVectorKernels();

}  // namespace hushscribe::runtime::kernels
