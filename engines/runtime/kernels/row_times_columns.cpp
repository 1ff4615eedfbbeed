#include <immintrin.h>

#include "engines/runtime/kernels/cpu_features.h"
#include "engines/runtime/kernels/gemm_variants.h"

namespace hushscribe::runtime::kernels {
namespace {

__attribute__((target("avx2,fma"))) float horizontalSum(__m256 v) {
  const __m128 pairs = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 twos = _mm_add_ps(pairs, _mm_movehl_ps(pairs, pairs));
  return _mm_cvtss_f32(_mm_add_ss(twos, _mm_shuffle_ps(twos, twos, 1)));
}

// Dot products of `row` with `count` columns (each `k` long, `columnStride` apart), four columns
// at a time so four weight streams are in flight. The summation order depends only on k, so a
// column's result never depends on how the columns were shared out.
__attribute__((target("avx2,fma"))) void dotColumns(const float* row, const float* columns,
                                                    std::int64_t columnStride, std::int64_t k,
                                                    std::int64_t count, const float* bias,
                                                    float* out) {
  const std::int64_t vectorEnd = k / 8 * 8;
  std::int64_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const float* c0 = columns + j * columnStride;
    const float* c1 = c0 + columnStride;
    const float* c2 = c1 + columnStride;
    const float* c3 = c2 + columnStride;
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    for (std::int64_t p = 0; p < vectorEnd; p += 8) {
      const __m256 x = _mm256_loadu_ps(row + p);
      s0 = _mm256_fmadd_ps(_mm256_loadu_ps(c0 + p), x, s0);
      s1 = _mm256_fmadd_ps(_mm256_loadu_ps(c1 + p), x, s1);
      s2 = _mm256_fmadd_ps(_mm256_loadu_ps(c2 + p), x, s2);
      s3 = _mm256_fmadd_ps(_mm256_loadu_ps(c3 + p), x, s3);
    }
    float sums[4] = {horizontalSum(s0), horizontalSum(s1), horizontalSum(s2), horizontalSum(s3)};
    const float* tails[4] = {c0, c1, c2, c3};
    for (int c = 0; c < 4; ++c) {
      for (std::int64_t p = vectorEnd; p < k; ++p) sums[c] += row[p] * tails[c][p];
      out[j + c] = sums[c] + (bias ? bias[j + c] : 0.0f);
    }
  }
  for (; j < count; ++j) {
    const float* column = columns + j * columnStride;
    __m256 s = _mm256_setzero_ps();
    for (std::int64_t p = 0; p < vectorEnd; p += 8) {
      s = _mm256_fmadd_ps(_mm256_loadu_ps(column + p), _mm256_loadu_ps(row + p), s);
    }
    float sum = horizontalSum(s);
    for (std::int64_t p = vectorEnd; p < k; ++p) sum += row[p] * column[p];
    out[j] = sum + (bias ? bias[j] : 0.0f);
  }
}

}  // namespace

bool rowTimesColumnsAvx2(const GemmProblem& p) {
  if (p.m != 1 || p.b.rowStride != 1 || p.a.columnStride != 1 || !hasAvx2Fma()) return false;
  dotColumns(p.a.data, p.b.data, p.b.columnStride, p.k, p.n, p.bias, p.c);
  return true;
}

}  // namespace hushscribe::runtime::kernels
