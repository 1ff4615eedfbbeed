/*
 * Exponentials and a scaled softmax over float rows, each with an AVX2 path picked at run time by
 * hasVectorKernels() and a scalar path using std::exp otherwise. exp8 computes eight exponentials
 * at once; expInPlaceAvx2 runs it over a whole array, padding a short tail. The AVX2 softmax makes
 * three passes over the row: scale plus bias and find the maximum, exponentiate the shifted values
 * and sum them, then normalise. The row is rewritten in place at each pass, so callers see only
 * the final probabilities.
 */
#include "engines/runtime/kernels/vector_math.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "engines/runtime/kernels/cpu_features.h"

namespace hushscribe::runtime::kernels {
namespace {

// 2^e for integer e in the normal exponent range.
__attribute__((target("avx2,fma"))) __m256 power(__m256i e) {
  // Adding 127 and shifting into the exponent field builds the float 2^e directly: e = 3 gives the
  // biased exponent 130, which is 8.0.
  return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(e, _mm256_set1_epi32(127)), 23));
}

// Range reduction e^x = 2^n · e^r with |r| <= ln2/2, r computed in two steps so that n · ln2 is
// subtracted exactly, then a degree-6 polynomial for e^r (the classic single-precision
// coefficients). 2^n is applied as two factors, each a valid float exponent, so results near
// the overflow and underflow edges come out right (rounding into infinity or the subnormals)
// without special cases; only NaN needs one.
__attribute__((target("avx2,fma"))) __m256 exp8(__m256 x) {
  const __m256 notANumber = _mm256_cmp_ps(x, x, _CMP_UNORD_Q);
  // The clamp keeps both halves of n within the exponent range: x = 89 gives n = 128, split 64 +
  // 64; x = -104 gives n = -150, split -75 + -75.
  const __m256 clamped =
      _mm256_max_ps(_mm256_min_ps(x, _mm256_set1_ps(89.0f)), _mm256_set1_ps(-104.0f));

  const __m256 n = _mm256_round_ps(_mm256_mul_ps(clamped, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), clamped);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);

  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
  p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));

  const __m256i whole = _mm256_cvtps_epi32(n);
  // The arithmetic shift rounds toward minus infinity, so n = -3 splits into -2 and -1, and low +
  // high always equals n.
  const __m256i low = _mm256_srai_epi32(whole, 1);  // floor(n / 2)
  const __m256i high = _mm256_sub_epi32(whole, low);
  const __m256 result = _mm256_mul_ps(_mm256_mul_ps(p, power(low)), power(high));
  // The clamp would turn a NaN lane into a finite bound, so the original lane is put back, keeping
  // NaN in, NaN out.
  return _mm256_blendv_ps(result, x, notANumber);
}

__attribute__((target("avx2,fma"))) void expInPlaceAvx2(float* values, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(values + i, exp8(_mm256_loadu_ps(values + i)));
  if (i < count) {
    // The zero padding gives exp8 eight readable lanes without touching memory past count; the
    // padded results are thrown away.
    float tail[8] = {};
    for (std::size_t k = i; k < count; ++k) tail[k - i] = values[k];
    _mm256_storeu_ps(tail, exp8(_mm256_loadu_ps(tail)));
    for (std::size_t k = i; k < count; ++k) values[k] = tail[k - i];
  }
}

__attribute__((target("avx2,fma"))) float horizontalMaximum(__m256 v) {
  __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  return _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
}

__attribute__((target("avx2,fma"))) float horizontalSum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
}

__attribute__((target("avx2,fma"))) void scaledSoftmaxAvx2(float* row, std::size_t count,
                                                           float scale, const float* bias) {
  const __m256 factor = _mm256_set1_ps(scale);
  __m256 highest = _mm256_set1_ps(-INFINITY);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 v = _mm256_mul_ps(_mm256_loadu_ps(row + i), factor);
    if (bias) v = _mm256_add_ps(v, _mm256_loadu_ps(bias + i));
    _mm256_storeu_ps(row + i, v);
    highest = _mm256_max_ps(highest, v);
  }
  float maximum = horizontalMaximum(highest);
  // The scalar tail continues from the vector maximum, so the maximum covers every element.
  for (; i < count; ++i) {
    row[i] = row[i] * scale + (bias ? bias[i] : 0.0f);
    maximum = std::max(maximum, row[i]);
  }
  // Subtracting the maximum keeps each exponent argument at or below zero, so no term overflows
  // and the largest term is exactly 1.
  const __m256 shift = _mm256_set1_ps(maximum);
  __m256 total = _mm256_setzero_ps();
  for (i = 0; i + 8 <= count; i += 8) {
    const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(row + i), shift));
    _mm256_storeu_ps(row + i, e);
    total = _mm256_add_ps(total, e);
  }
  float sum = horizontalSum(total);
  if (i < count) {
    // The tail is shifted here because expInPlaceAvx2 only exponentiates; its padding handles the
    // fewer-than-eight remainder.
    for (std::size_t k = i; k < count; ++k) row[k] -= maximum;
    expInPlaceAvx2(row + i, count - i);
    for (std::size_t k = i; k < count; ++k) sum += row[k];
  }
  const __m256 inverse = _mm256_set1_ps(1.0f / sum);
  for (i = 0; i + 8 <= count; i += 8) {
    _mm256_storeu_ps(row + i, _mm256_mul_ps(_mm256_loadu_ps(row + i), inverse));
  }
  for (; i < count; ++i) row[i] /= sum;
}

}  // namespace

void scaledSoftmaxInPlace(float* row, std::size_t count, float scale, const float* bias) {
  if (hasVectorKernels()) {
    scaledSoftmaxAvx2(row, count, scale, bias);
    return;
  }
  float maximum = -INFINITY;
  for (std::size_t i = 0; i < count; ++i) {
    // Same steps as the AVX2 path, but std::exp rounds differently from exp8, so results may
    // differ in the last bits between CPUs.
    row[i] = row[i] * scale + (bias ? bias[i] : 0.0f);
    maximum = std::max(maximum, row[i]);
  }
  float sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += (row[i] = std::exp(row[i] - maximum));
  for (std::size_t i = 0; i < count; ++i) row[i] /= sum;
}

void expInPlace(float* values, std::size_t count) {
  if (hasVectorKernels()) {
    expInPlaceAvx2(values, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) values[i] = std::exp(values[i]);
}

}  // namespace hushscribe::runtime::kernels
