/*
 * Quantizes float rows to int8 with one scale per row, and rescales a float product in place by
 * row scale, column scale and bias. quantizeRows and scaleRows choose AVX-512, AVX2 or scalar code
 * on each call. Each vector form covers a whole-vector prefix of a row and passes the rest to the
 * same scalar tail helpers, with rowScale shared by all paths. Rows are contiguous: a and
 * quantized at stride k, c at stride n. scaleRows has no AVX-512 form.
 */
#include "engines/runtime/kernels/int8_rows.h"

// GCC 12's AVX-512 intrinsics fill unused lanes from a deliberately undefined vector, which its
// own uninitialised-value check reports once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "engines/runtime/kernels/cpu_features.h"

namespace hushscribe::runtime::kernels {
namespace {

// The scalar forms fix the results; the vector forms give the same bits (the conversions round
// to nearest even, as nearbyint does in the default rounding mode, and no step is fused).
float largestMagnitude(const float* row, std::int64_t from, std::int64_t k, float largest) {
  // largest arrives as the maximum of the vector lanes, or 0 on the scalar path, so the prefix and
  // the tail share one maximum.
  for (std::int64_t p = from; p < k; ++p) largest = std::max(largest, std::fabs(row[p]));
  return largest;
}

// A row's scale: its largest magnitude, from the lanes of its first `vectorEnd` values and its
// remaining values, in steps of 127; 1 for a row of zeros.
float rowScale(const float* row, std::int64_t vectorEnd, std::int64_t k,
               std::span<const float> lanes) {
  const float largest = largestMagnitude(
      row, vectorEnd, k, lanes.empty() ? 0.0f : *std::max_element(lanes.begin(), lanes.end()));
  // For example, a largest magnitude of 254 gives scale 2, so values map to steps of 2 within
  // ±127. A row of zeros gets 1, keeping 1 / scale finite.
  return largest > 0 ? largest / 127.0f : 1.0f;
}

void quantizeTail(const float* row, std::int64_t from, std::int64_t k, float inverse,
                  std::int8_t* q) {
  for (std::int64_t p = from; p < k; ++p) {
    // The code multiplies by the inverse, as the vector paths do, rather than dividing by the
    // scale. For example, 3.0 × 0.5 = 1.5 rounds to 2. The clamp keeps −128 out.
    q[p] = static_cast<std::int8_t>(std::clamp(std::nearbyint(row[p] * inverse), -127.0f, 127.0f));
  }
}

void scaleTail(float* row, std::int64_t from, std::int64_t n, float rowScale,
               const float* columnScales, const float* bias) {
  for (std::int64_t j = from; j < n; ++j) {
    // The row scale is applied first, then the column scale, then the bias is added: the same
    // order as scaleRowsAvx2.
    row[j] = row[j] * rowScale * columnScales[j] + (bias ? bias[j] : 0.0f);
  }
}

// Eight values in steps of the row's scale, as int32, held to ±127.
__attribute__((target("avx2,fma"))) inline __m256i roundedSteps(const float* p, __m256 inverse,
                                                                __m256 limit) {
  // The clamp to ±127 comes before the conversion, so no lane can overflow int32.
  const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(p), inverse);
  return _mm256_cvtps_epi32(
      _mm256_max_ps(_mm256_min_ps(v, limit), _mm256_sub_ps(_mm256_setzero_ps(), limit)));
}

__attribute__((target("avx2,fma"))) void quantizeRowsAvx2(const float* a, std::int64_t rows,
                                                          std::int64_t k, std::int8_t* quantized,
                                                          float* rowScales) {
  const __m256 signless = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 limit = _mm256_set1_ps(127.0f);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // Each store writes 32 bytes, so the prefix is whole blocks of 32. For example, k 100 gives 96
  // here, and 4 values go through the tail helpers, for the maximum as well.
  const std::int64_t vectorEnd = k / 32 * 32;
  for (std::int64_t i = 0; i < rows; ++i) {
    const float* row = a + i * k;
    __m256 largest8 = _mm256_setzero_ps();
    for (std::int64_t p = 0; p < vectorEnd; p += 8) {
      // Clearing the sign bit gives each lane's magnitude.
      largest8 = _mm256_max_ps(largest8, _mm256_and_ps(_mm256_loadu_ps(row + p), signless));
    }
    // The lane maxima are spilled so rowScale can combine them with the tail's maximum.
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, largest8);
    const float scale = rowScale(row, vectorEnd, k, std::span<const float>(lanes));
    const float inverse = 1.0f / scale;
    const __m256 inverse8 = _mm256_set1_ps(inverse);
    std::int8_t* q = quantized + i * k;
    for (std::int64_t p = 0; p < vectorEnd; p += 32) {
      const __m256i low = _mm256_packs_epi32(roundedSteps(row + p, inverse8, limit),
                                             roundedSteps(row + p + 8, inverse8, limit));
      const __m256i high = _mm256_packs_epi32(roundedSteps(row + p + 16, inverse8, limit),
                                              roundedSteps(row + p + 24, inverse8, limit));
      // The packs work within each 128-bit half, which leaves four-value groups in the order 0, 2,
      // 4, 6 / 1, 3, 5, 7 of the source vectors. The dword permutation 0, 4, 1, 5, 2, 6, 3, 7
      // restores row order. Saturation changes nothing, since values are already within ±127.
      const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(low, high), order);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + p), bytes);
    }
    quantizeTail(row, vectorEnd, k, inverse, q);
    rowScales[i] = scale;
  }
}

// As quantizeRowsAvx2, sixteen values at a time: a quarter of the work per row in the passes
// oneDNN's int8 products wait on.
__attribute__((target("avx512f,avx512bw,avx512vl"))) void quantizeRowsAvx512(
    const float* a, std::int64_t rows, std::int64_t k, std::int8_t* quantized, float* rowScales) {
  const __m512i signless = _mm512_set1_epi32(0x7FFFFFFF);
  const __m512 limit = _mm512_set1_ps(127.0f), lowest = _mm512_set1_ps(-127.0f);
  // Sixteen values fill one 16-byte store, so the prefix is whole multiples of 16.
  const std::int64_t vectorEnd = k / 16 * 16;
  for (std::int64_t i = 0; i < rows; ++i) {
    const float* row = a + i * k;
    __m512 largest16 = _mm512_setzero_ps();
    for (std::int64_t p = 0; p < vectorEnd; p += 16) {
      const __m512i bits = _mm512_castps_si512(_mm512_loadu_ps(row + p));
      largest16 = _mm512_max_ps(largest16, _mm512_castsi512_ps(_mm512_and_si512(bits, signless)));
    }
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, largest16);
    const float scale = rowScale(row, vectorEnd, k, std::span<const float>(lanes));
    const float inverse = 1.0f / scale;
    const __m512 inverse16 = _mm512_set1_ps(inverse);
    std::int8_t* q = quantized + i * k;
    for (std::int64_t p = 0; p < vectorEnd; p += 16) {
      const __m512 v = _mm512_mul_ps(_mm512_loadu_ps(row + p), inverse16);
      // cvtepi32_epi8 truncates rather than saturates, which is harmless because the values were
      // clamped to ±127 first.
      const __m512i steps = _mm512_cvtps_epi32(_mm512_max_ps(_mm512_min_ps(v, limit), lowest));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + p), _mm512_cvtepi32_epi8(steps));
    }
    quantizeTail(row, vectorEnd, k, inverse, q);
    rowScales[i] = scale;
  }
}

__attribute__((target("avx2,fma"))) HUSHSCRIBE_UNFUSED void scaleRowsAvx2(
    float* c, std::int64_t rows, std::int64_t n, const float* rowScales, const float* columnScales,
    const float* bias) {
  const std::int64_t vectorEnd = n / 8 * 8;
  for (std::int64_t i = 0; i < rows; ++i) {
    const __m256 rowScale = _mm256_set1_ps(rowScales[i]);
    float* row = c + i * n;
    for (std::int64_t j = 0; j < vectorEnd; j += 8) {
      // Two separate multiplies, row scale first, then an add, with fusing off, round exactly as
      // scaleTail does.
      const __m256 scaled = _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(row + j), rowScale),
                                          _mm256_loadu_ps(columnScales + j));
      _mm256_storeu_ps(
          row + j, _mm256_add_ps(scaled, bias ? _mm256_loadu_ps(bias + j) : _mm256_setzero_ps()));
    }
    scaleTail(row, vectorEnd, n, rowScales[i], columnScales, bias);
  }
}

}  // namespace

void quantizeRows(const float* a, std::int64_t rows, std::int64_t k, std::int8_t* quantized,
                  float* rowScales) {
  // Wide is tried first; hasWideVectorKernels already requires the AVX2 set.
  if (hasWideVectorKernels()) {
    quantizeRowsAvx512(a, rows, k, quantized, rowScales);
    return;
  }
  if (hasVectorKernels()) {
    quantizeRowsAvx2(a, rows, k, quantized, rowScales);
    return;
  }
  for (std::int64_t i = 0; i < rows; ++i) {
    // An empty lane span makes the maximum start from 0 over the whole row.
    rowScales[i] = rowScale(a + i * k, 0, k, {});
    quantizeTail(a + i * k, 0, k, 1.0f / rowScales[i], quantized + i * k);
  }
}

void scaleRows(float* c, std::int64_t rows, std::int64_t n, const float* rowScales,
               const float* columnScales, const float* bias) {
  // Only AVX2 is tried here: there is no 512-bit rescale.
  if (hasVectorKernels()) {
    scaleRowsAvx2(c, rows, n, rowScales, columnScales, bias);
    return;
  }
  for (std::int64_t i = 0; i < rows; ++i) {
    scaleTail(c + i * n, 0, n, rowScales[i], columnScales, bias);
  }
}

}  // namespace hushscribe::runtime::kernels
