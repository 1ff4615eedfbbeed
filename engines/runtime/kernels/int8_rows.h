#pragma once

#include <cstdint>

namespace hushscribe::runtime::kernels {

// The two ends of an int8 product whose rows are quantised on the fly.

// Quantises each of `rows` rows of `k` floats (row stride k) to int8, symmetric, rounding to
// nearest even: the largest magnitude of a row maps to 127. rowScales[i] is the value of one
// step of row i (1 for a row of zeros).
void quantizeRows(const float* a, std::int64_t rows, std::int64_t k, std::int8_t* quantized,
                  float* rowScales);

// c[i][j] = c[i][j] · rowScales[i] · columnScales[j] + bias[j] (bias may be null), in place,
// for rows of n (row stride n): the sums, as floats, given their row's and column's scales.
void scaleRows(float* c, std::int64_t rows, std::int64_t n, const float* rowScales,
               const float* columnScales, const float* bias);

}  // namespace hushscribe::runtime::kernels
