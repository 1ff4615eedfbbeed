#include "engines/runtime/kernels/activation_rows.h"

// GCC 12's AVX-512 intrinsics fill unused lanes from a deliberately undefined vector, which its
// own uninitialised-value check reports once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engines/runtime/kernels/cpu_features.h"
#include "engines/runtime/kernels/vector_math.h"

namespace hushscribe::runtime::kernels {
namespace {

// x/2 · (1 + erf(x/√2)) = x/2 · erfc(z) with z = -x/√2, where erfc(z) = t·e^(-z² + P(t)) with
// t = 1/(1 + |z|/2) for z ≥ 0 and 2 minus that below (a rational fit with a relative error under
// 1.2e-7 over the whole line): unlike 1 + erf, it keeps its relative precision where the result
// nears 0, and its exponentials go to the vector routine a block at a time. The scalar forms fix
// the results; the 512-bit forms take the same steps in the same order, so give the same bits.
constexpr float kInverseRoot2 = 0.70710678118654752440f;
// Below e^-80 the result is under 1e-34: it is taken as 0, since subnormal numbers on the way
// would each cost a hundred times an ordinary one.
constexpr float kLowestExponent = -80.0f;
constexpr float kFit[10] = {-1.26551223f, 1.00002368f,  0.37409196f, 0.09678418f,  -0.18628806f,
                            0.27886807f,  -1.13520398f, 1.48851587f, -0.82215223f, 0.17087277f};

// t and the exponent of erfc(|z|) for in[from, to).
void erfcParts(const float* in, std::size_t from, std::size_t to, float* t, float* exponent) {
  for (std::size_t i = from; i < to; ++i) {
    const float a = std::fabs(in[i]) * kInverseRoot2;
    const float s = 1.0f / (1.0f + 0.5f * a);
    float p = kFit[9];
    for (int c = 8; c >= 0; --c) p = kFit[c] + s * p;
    const float e = p - a * a;
    t[i] = e < kLowestExponent ? 0.0f : s;
    exponent[i] = std::max(e, kLowestExponent);
  }
}

void geluFromParts(const float* in, std::size_t from, std::size_t to, const float* t,
                   const float* exponent, float* out) {
  for (std::size_t i = from; i < to; ++i) {
    const float x = in[i];
    const float tail = t[i] * exponent[i];  // erfc(|z|)
    out[i] = 0.5f * x * (x <= 0.0f ? tail : 2.0f - tail);
  }
}

#define HUSHSCRIBE_GELU_WIDE __attribute__((target("avx512f,avx512bw,avx512vl"))) HUSHSCRIBE_UNFUSED

// The first `count` (a multiple of 16) of erfcParts.
HUSHSCRIBE_GELU_WIDE void erfcPartsAvx512(const float* in, std::size_t count, float* t,
                                          float* exponent) {
  const __m512i signless = _mm512_set1_epi32(0x7FFFFFFF);
  const __m512 lowest = _mm512_set1_ps(kLowestExponent), one = _mm512_set1_ps(1.0f);
  for (std::size_t i = 0; i < count; i += 16) {
    const __m512 magnitude = _mm512_castsi512_ps(
        _mm512_and_si512(_mm512_castps_si512(_mm512_loadu_ps(in + i)), signless));
    const __m512 a = _mm512_mul_ps(magnitude, _mm512_set1_ps(kInverseRoot2));
    const __m512 s = _mm512_div_ps(one, _mm512_add_ps(one, _mm512_mul_ps(_mm512_set1_ps(0.5f), a)));
    __m512 p = _mm512_set1_ps(kFit[9]);
    for (int c = 8; c >= 0; --c) p = _mm512_add_ps(_mm512_set1_ps(kFit[c]), _mm512_mul_ps(s, p));
    const __m512 e = _mm512_sub_ps(p, _mm512_mul_ps(a, a));
    const __mmask16 vanishing = _mm512_cmp_ps_mask(e, lowest, _CMP_LT_OQ);
    _mm512_storeu_ps(t + i, _mm512_mask_blend_ps(vanishing, s, _mm512_setzero_ps()));
    // lowest > e ? lowest : e, which keeps a NaN as std::max does.
    _mm512_storeu_ps(exponent + i, _mm512_max_ps(lowest, e));
  }
}

HUSHSCRIBE_GELU_WIDE void geluFromPartsAvx512(const float* in, std::size_t count, const float* t,
                                              const float* exponent, float* out) {
  const __m512 two = _mm512_set1_ps(2.0f), half = _mm512_set1_ps(0.5f);
  for (std::size_t i = 0; i < count; i += 16) {
    const __m512 x = _mm512_loadu_ps(in + i);
    const __m512 tail = _mm512_mul_ps(_mm512_loadu_ps(t + i), _mm512_loadu_ps(exponent + i));
    const __mmask16 negative = _mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_LE_OQ);
    const __m512 factor = _mm512_mask_blend_ps(negative, _mm512_sub_ps(two, tail), tail);
    _mm512_storeu_ps(out + i, _mm512_mul_ps(_mm512_mul_ps(half, x), factor));
  }
}

void geluRows(const float* in, float* out, std::size_t count) {
  constexpr std::size_t kBlock = 256;
  const bool wide = hasWideVectorKernels();
  float t[kBlock], exponent[kBlock];
  for (std::size_t from = 0; from < count; from += kBlock) {
    const std::size_t n = std::min(kBlock, count - from);
    const std::size_t vectorEnd = wide ? n / 16 * 16 : 0;
    if (vectorEnd > 0) erfcPartsAvx512(in + from, vectorEnd, t, exponent);
    erfcParts(in + from, vectorEnd, n, t, exponent);
    expInPlace(exponent, n);
    if (vectorEnd > 0) geluFromPartsAvx512(in + from, vectorEnd, t, exponent, out + from);
    geluFromParts(in + from, vectorEnd, n, t, exponent, out + from);
  }
}

}  // namespace

void activateRows(Activation activation, const float* in, float* out, std::size_t count) {
  switch (activation) {
    case Activation::relu:
      for (std::size_t i = 0; i < count; ++i) out[i] = in[i] > 0.0f ? in[i] : 0.0f;
      return;
    case Activation::silu:
      // x · logistic(x) = x / (1 + e^-x), with the vector exponential.
      for (std::size_t i = 0; i < count; ++i) out[i] = -in[i];
      expInPlace(out, count);
      for (std::size_t i = 0; i < count; ++i) out[i] = in[i] / (1.0f + out[i]);
      return;
    case Activation::gelu:
      geluRows(in, out, count);
      return;
    case Activation::none:
      break;
  }
  std::memcpy(out, in, count * sizeof(float));
}

}  // namespace hushscribe::runtime::kernels
