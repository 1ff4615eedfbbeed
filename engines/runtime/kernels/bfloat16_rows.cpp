/*
 * Rounds float rows to bfloat16 bits. roundVectors converts whole blocks of sixteen on AVX2, as
 * two eight-lane halves per block, and returns how many it did. roundToBfloat16 then hands the
 * rest, or the whole row when the vector kernels are absent, to the scalar floatsToBfloat16s, so
 * the two paths must agree bit for bit.
 */
#include "engines/runtime/kernels/bfloat16_rows.h"

#include <immintrin.h>

#include "engines/runtime/bfloat16.h"
#include "engines/runtime/kernels/cpu_features.h"

namespace hushscribe::runtime::kernels {
namespace {

// The integer steps of floatToBfloat16, on eight lanes.
__attribute__((target("avx2"))) __m256i roundedHalves(const float* source) {
  // Rounding is integer arithmetic on the 32-bit patterns, not a floating-point operation.
  const __m256i bits = _mm256_castps_si256(_mm256_loadu_ps(source));
  const __m256i magnitude = _mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFFFF));
  // The sign bit is cleared, so a signed compare works: any magnitude above the infinity pattern
  // is a NaN.
  const __m256i nan = _mm256_cmpgt_epi32(magnitude, _mm256_set1_epi32(0x7F800000));
  // The lowest bit kept after the shift breaks ties. Adding 0x7FFF plus that bit carries a low
  // half of exactly 0x8000 into the kept part only when the kept part is odd: kept bit 0 gives
  // 0xFFFF and no carry, while kept bit 1 gives 0x10000.
  const __m256i lowestKept = _mm256_and_si256(_mm256_srli_epi32(bits, 16), _mm256_set1_epi32(1));
  const __m256i rounded = _mm256_srli_epi32(
      _mm256_add_epi32(bits, _mm256_add_epi32(_mm256_set1_epi32(0x7FFF), lowestKept)), 16);
  // NaNs skip the rounding, which could carry them to infinity. They are truncated with bit 0x40
  // set in the kept mantissa, so they stay NaN.
  const __m256i quiet = _mm256_or_si256(_mm256_srli_epi32(bits, 16), _mm256_set1_epi32(0x40));
  // blendv selects per byte, but each mask lane is all ones or all zeros, so whole 32-bit values
  // are chosen.
  return _mm256_blendv_epi8(rounded, quiet, nan);
}

__attribute__((target("avx2"))) std::size_t roundVectors(const float* source,
                                                         std::uint16_t* destination,
                                                         std::size_t count) {
  std::size_t i = 0;
  // Only whole blocks of sixteen are done here. For example, count 40 stops at 32 and leaves 8 for
  // the scalar code.
  for (; i + 16 <= count; i += 16) {
    // The pack interleaves the two 128-bit lanes; the permutation puts them back in order.
    const __m256i packed =
        _mm256_packus_epi32(roundedHalves(source + i), roundedHalves(source + i + 8));
    // Every lane is below 0x10000, so the unsigned saturating pack keeps each value. 0xD8 orders
    // the quadwords 0, 2, 1, 3.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i),
                        _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return i;
}

}  // namespace

void roundToBfloat16(const float* source, std::uint16_t* destination, std::size_t count) {
  const std::size_t done = hasVectorKernels() ? roundVectors(source, destination, count) : 0;
  floatsToBfloat16s(source + done, destination + done, count - done);
}

}  // namespace hushscribe::runtime::kernels
