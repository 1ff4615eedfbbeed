#pragma once

// For vector kernels that must give the bits of their scalar forms: GCC would otherwise contract
// their multiplications and additions into fused multiply-adds, which round once where the
// scalar forms round twice (clang fuses only within one expression, which intrinsics are not).
#if defined(__GNUC__) && !defined(__clang__)
#define HUSHSCRIBE_UNFUSED __attribute__((optimize("fp-contract=off")))
#else
#define HUSHSCRIBE_UNFUSED
#endif

namespace hushscribe::runtime::kernels {

// Whether this CPU converts between half and single precision in hardware (F16C with AVX).
bool hasF16C();

// Whether this CPU runs the vector kernels (AVX2, FMA and F16C, which come together); checked
// once.
bool hasVectorKernels();

// Whether this CPU also runs the 512-bit kernels (AVX-512 F, BW and VL); checked once.
bool hasWideVectorKernels();

}  // namespace hushscribe::runtime::kernels
