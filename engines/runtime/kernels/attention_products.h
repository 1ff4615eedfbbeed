#pragma once

#include <cstdint>

namespace hushscribe::runtime::kernels {

// The two products of attention with bfloat16 operands, summed and returned in float32, on the
// CPU's matrix units. Operands are dense row-major bfloat16 bits (see bfloat16.h).

// Whether this CPU multiplies bfloat16 natively (AVX-512 BF16 or AMX); elsewhere oneDNN would
// widen every element first and the products would run slower than in float32.
bool hasBfloat16AttentionProducts();

// scores (rows × keys, row-major) = q (rows × depth) · kᵀ, with k keys × depth.
void bfloat16Scores(const std::uint16_t* q, const std::uint16_t* k, std::int64_t rows,
                    std::int64_t keys, std::int64_t depth, float* scores);

// out (rows × depth, row-major) = weights (rows × keys) · v, with v keys × depth.
void bfloat16WeightedSum(const std::uint16_t* weights, const std::uint16_t* v, std::int64_t rows,
                         std::int64_t keys, std::int64_t depth, float* out);

// Both run on the calling thread only, and the same operands always give the same bits.

}  // namespace hushscribe::runtime::kernels
