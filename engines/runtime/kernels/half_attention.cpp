/*
 * Works out one query's attention scores and weighted sum over float16 keys and values read in
 * place. Each public function takes the AVX-512 path when runsWide allows it. Otherwise it runs a
 * scalar loop that widens each element with halfToFloat. The vector paths fuse each multiply-add
 * and sum in a different order, lane-wise first, so their bits can differ from the scalar ones.
 */
#include "engines/runtime/kernels/half_attention.h"

// GCC 12's AVX-512 intrinsics fill unused lanes from a deliberately undefined vector, which its
// own uninitialised-value check reports once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>

#include "engines/runtime/float16.h"
#include "engines/runtime/kernels/wide_row_products.h"

namespace hushscribe::runtime::kernels {
namespace {

// These functions are compiled for these instruction sets alone; callers check runsWide before
// reaching them.
#define HUSHSCRIBE_HALF_WIDE __attribute__((target("avx512f,avx512bw,avx512vl,avx2,f16c")))

constexpr std::int64_t kLanes = 16;
// Output vectors summed at once over the values' rows: enough to hide the FMA latency while the
// sums stay in registers.
constexpr std::int64_t kVectorsAtOnce = 4;

// A depth such as 72, not a whole number of vectors, always takes the scalar loops, so the wide
// loops never need a tail.
bool runsWide(std::int64_t depth) { return depth % kLanes == 0 && hasWideRowKernels(); }

// Loads sixteen float16 values (32 bytes, unaligned) and widens them to sixteen floats.
HUSHSCRIBE_HALF_WIDE __m512 widen(const std::uint16_t* p) {
  return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

HUSHSCRIBE_HALF_WIDE void scoresAvx512(const float* query, const std::uint16_t* keys,
                                       std::int64_t count, std::int64_t depth,
                                       std::int64_t rowStride, float* scores) {
  // Each key starts rowStride elements after the last, so keys may sit interleaved with other
  // data.
  for (std::int64_t t = 0; t < count; ++t, keys += rowStride) {
    __m512 sum = _mm512_setzero_ps();
    for (std::int64_t i = 0; i < depth; i += kLanes) {
      sum = _mm512_fmadd_ps(_mm512_loadu_ps(query + i), widen(keys + i), sum);
    }
    // The sixteen lane sums are added together only once per key, at the end.
    scores[t] = _mm512_reduce_add_ps(sum);
  }
}

HUSHSCRIBE_HALF_WIDE void weightedSumAvx512(const float* weights, const std::uint16_t* values,
                                            std::int64_t count, std::int64_t depth,
                                            std::int64_t rowStride, float* out) {
  for (std::int64_t first = 0; first < depth; first += kVectorsAtOnce * kLanes) {
    // Depth is taken in blocks of up to 64 floats. For example, depth 80 gives one block of 4
    // vectors, then (80 − 64) / 16 = 1 vector.
    const std::int64_t vectors = std::min(kVectorsAtOnce, (depth - first) / kLanes);
    __m512 sums[kVectorsAtOnce] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(),
                                   _mm512_setzero_ps()};
    const std::uint16_t* row = values + first;
    // Every weight is broadcast into up to four accumulators across all count rows before anything
    // is stored. out is overwritten, not added to, so it needs no zeroing here.
    for (std::int64_t t = 0; t < count; ++t, row += rowStride) {
      const __m512 weight = _mm512_set1_ps(weights[t]);
      for (std::int64_t c = 0; c < vectors; ++c) {
        sums[c] = _mm512_fmadd_ps(weight, widen(row + c * kLanes), sums[c]);
      }
    }
    for (std::int64_t c = 0; c < vectors; ++c) _mm512_storeu_ps(out + first + c * kLanes, sums[c]);
  }
}

}  // namespace

void halfScores(const float* query, const std::uint16_t* keys, std::int64_t count,
                std::int64_t depth, std::int64_t rowStride, float* scores) {
  if (runsWide(depth)) return scoresAvx512(query, keys, count, depth, rowStride, scores);
  for (std::int64_t t = 0; t < count; ++t, keys += rowStride) {
    float sum = 0.0f;
    for (std::int64_t i = 0; i < depth; ++i) sum += query[i] * halfToFloat(keys[i]);
    scores[t] = sum;
  }
}

void halfWeightedSum(const float* weights, const std::uint16_t* values, std::int64_t count,
                     std::int64_t depth, std::int64_t rowStride, float* out) {
  if (runsWide(depth)) return weightedSumAvx512(weights, values, count, depth, rowStride, out);
  // The scalar path adds into out, so it must start at zero.
  std::fill(out, out + depth, 0.0f);
  for (std::int64_t t = 0; t < count; ++t, values += rowStride) {
    for (std::int64_t i = 0; i < depth; ++i) out[i] += weights[t] * halfToFloat(values[i]);
  }
}

}  // namespace hushscribe::runtime::kernels
