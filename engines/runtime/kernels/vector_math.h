#pragma once

#include <cstddef>

namespace hushscribe::runtime::kernels {

// e^x of each of `count` floats, in place: within a few ulp of the exact result over the normal
// float range, infinity above it, subnormals and then 0 below it, NaN for NaN. Uses AVX2 and FMA
// when the CPU has them, std::exp otherwise.
void expInPlace(float* values, std::size_t count);

// row[j] = softmax(scale · row[j] + bias[j]) over `count` floats in place (bias may be null).
// Uses AVX2 and FMA when the CPU has them.
void scaledSoftmaxInPlace(float* row, std::size_t count, float scale, const float* bias);

}  // namespace hushscribe::runtime::kernels
