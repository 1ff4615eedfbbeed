#pragma once

#include <cstdint>

namespace hushscribe::runtime::kernels {

// One query row against keys and values held as float16, as a decoding step's cross-attention
// reads the encoder's: the rows are read where they lie, `rowStride` elements apart, and widened
// in registers; products and sums are float32. Vectorised on AVX-512 when the depth is a whole
// number of 16-lane vectors.

// scores[t] = query · keys[t] for t < count.
void halfScores(const float* query, const std::uint16_t* keys, std::int64_t count,
                std::int64_t depth, std::int64_t rowStride, float* scores);

// out = Σ_t weights[t] · values[t], over `depth` elements.
void halfWeightedSum(const float* weights, const std::uint16_t* values, std::int64_t count,
                     std::int64_t depth, std::int64_t rowStride, float* out);

}  // namespace hushscribe::runtime::kernels
