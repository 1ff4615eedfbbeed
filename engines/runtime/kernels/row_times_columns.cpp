#include <immintrin.h>

#include "engines/runtime/bfloat16.h"
#include "engines/runtime/float16.h"
#include "engines/runtime/kernels/cpu_features.h"
#include "engines/runtime/kernels/gemm_variants.h"
#include "engines/runtime/kernels/wide_row_products.h"

namespace hushscribe::runtime::kernels {
namespace {

// Weight elements by storage, so the loads below can tell the two 16-bit kinds apart.
struct HalfBits {
  std::uint16_t bits;
};
struct Bfloat16Bits {
  std::uint16_t bits;
};

__attribute__((target("avx2,fma,f16c"))) float horizontalSum(__m256 v) {
  const __m128 pairs = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 twos = _mm_add_ps(pairs, _mm_movehl_ps(pairs, pairs));
  return _mm_cvtss_f32(_mm_add_ss(twos, _mm_shuffle_ps(twos, twos, 1)));
}

__attribute__((target("avx2,fma,f16c"))) __m256 load8(const float* p) { return _mm256_loadu_ps(p); }

__attribute__((target("avx2,fma,f16c"))) __m256 load8(const HalfBits* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// bfloat16 widens by moving its bits into the upper half of a float.
__attribute__((target("avx2,fma,f16c"))) __m256 load8(const Bfloat16Bits* p) {
  const __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  return _mm256_castsi256_ps(_mm256_slli_epi32(wide, 16));
}

__attribute__((target("avx2,fma,f16c"))) __m256 load8(const std::int8_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

float load1(const float* p) { return *p; }
float load1(const HalfBits* p) { return halfToFloat(p->bits); }
float load1(const Bfloat16Bits* p) { return bfloat16ToFloat(p->bits); }
float load1(const std::int8_t* p) { return static_cast<float>(*p); }

// Dot products of `row` with `count` columns (each `k` long, `columnStride` apart). Columns are
// taken one after another, so the weights are read as one sequential stream, which the hardware
// prefetcher follows best; four accumulators hide the FMA latency. The summation order depends
// only on k, so a column's result never depends on how the columns were shared out.
template <typename Weight>
__attribute__((target("avx2,fma,f16c"))) void dotColumns(const float* row, const Weight* columns,
                                                         std::int64_t columnStride, std::int64_t k,
                                                         std::int64_t count, const float* scales,
                                                         const float* bias, float* out) {
  const std::int64_t unrolledEnd = k / 32 * 32;
  const std::int64_t vectorEnd = k / 8 * 8;
  for (std::int64_t j = 0; j < count; ++j) {
    const Weight* column = columns + j * columnStride;
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    std::int64_t p = 0;
    for (; p < unrolledEnd; p += 32) {
      s0 = _mm256_fmadd_ps(load8(column + p), _mm256_loadu_ps(row + p), s0);
      s1 = _mm256_fmadd_ps(load8(column + p + 8), _mm256_loadu_ps(row + p + 8), s1);
      s2 = _mm256_fmadd_ps(load8(column + p + 16), _mm256_loadu_ps(row + p + 16), s2);
      s3 = _mm256_fmadd_ps(load8(column + p + 24), _mm256_loadu_ps(row + p + 24), s3);
    }
    for (; p < vectorEnd; p += 8) {
      s0 = _mm256_fmadd_ps(load8(column + p), _mm256_loadu_ps(row + p), s0);
    }
    float sum = horizontalSum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    for (; p < k; ++p) sum += row[p] * load1(column + p);
    if (scales) sum *= scales[j];
    out[j] = sum + (bias ? bias[j] : 0.0f);
  }
}

}  // namespace

bool hasReducedWeightsKernel() { return hasVectorKernels(); }

void rowTimesReducedWeights(const ReducedWeightsRowProblem& p) {
  if (hasWideRowKernels()) {
    rowTimesWeightsAvx512(p);
    return;
  }
  switch (p.storage) {
    case WeightStorage::float16:
      dotColumns(p.row, static_cast<const HalfBits*>(p.weights), p.columnStride, p.k, p.n, nullptr,
                 p.bias, p.c);
      return;
    case WeightStorage::bfloat16:
      dotColumns(p.row, static_cast<const Bfloat16Bits*>(p.weights), p.columnStride, p.k, p.n,
                 nullptr, p.bias, p.c);
      return;
    case WeightStorage::int8:
      dotColumns(p.row, static_cast<const std::int8_t*>(p.weights), p.columnStride, p.k, p.n,
                 p.scales, p.bias, p.c);
      return;
    case WeightStorage::float32:
      break;
  }
  dotColumns(p.row, static_cast<const float*>(p.weights), p.columnStride, p.k, p.n, nullptr, p.bias,
             p.c);
}

bool rowTimesColumnsAvx2(const GemmProblem& p) {
  if (p.m != 1 || p.b.rowStride != 1 || p.a.columnStride != 1 || !hasVectorKernels()) return false;
  dotColumns(p.a.data, p.b.data, p.b.columnStride, p.k, p.n, nullptr, p.bias, p.c);
  return true;
}

}  // namespace hushscribe::runtime::kernels
