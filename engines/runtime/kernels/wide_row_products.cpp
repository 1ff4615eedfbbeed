#include "engines/runtime/kernels/wide_row_products.h"

// GCC 12's AVX-512 intrinsics fill unused lanes from a deliberately undefined vector, which its
// own uninitialised-value check reports once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engines/runtime/bfloat16.h"
#include "engines/runtime/float16.h"
#include "engines/runtime/kernels/cpu_features.h"

namespace hushscribe::runtime::kernels {
namespace {

#define HUSHSCRIBE_WIDE __attribute__((target("avx512f,avx512bw,avx512vnni,avx512vl,avx2,f16c")))

// Weight elements by storage, so the loads below can tell the two 16-bit kinds apart.
struct HalfBits {
  std::uint16_t bits;
};
struct Bfloat16Bits {
  std::uint16_t bits;
};

HUSHSCRIBE_WIDE __m512 load16(const float* p) { return _mm512_loadu_ps(p); }

HUSHSCRIBE_WIDE __m512 load16(const HalfBits* p) {
  return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// bfloat16 widens by moving its bits into the upper half of a float.
HUSHSCRIBE_WIDE __m512 load16(const Bfloat16Bits* p) {
  const __m512i wide =
      _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  return _mm512_castsi512_ps(_mm512_slli_epi32(wide, 16));
}

HUSHSCRIBE_WIDE __m512 load16(const std::int8_t* p) {
  return _mm512_cvtepi32_ps(
      _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// 32 int8 weights widened to 16-bit integers.
HUSHSCRIBE_WIDE __m512i load32(const std::int8_t* p) {
  return _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// Horizontal sums, by halves.
HUSHSCRIBE_WIDE float sumLanes(__m512 v) {
  const __m256 high = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
  const __m256 eight = _mm256_add_ps(_mm512_castps512_ps256(v), high);
  const __m128 four = _mm_add_ps(_mm256_castps256_ps128(eight), _mm256_extractf128_ps(eight, 1));
  const __m128 two = _mm_add_ps(four, _mm_movehl_ps(four, four));
  return _mm_cvtss_f32(_mm_add_ss(two, _mm_shuffle_ps(two, two, 1)));
}

HUSHSCRIBE_WIDE std::int32_t sumLanes(__m512i v) {
  const __m256i eight =
      _mm256_add_epi32(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  const __m128i four =
      _mm_add_epi32(_mm256_castsi256_si128(eight), _mm256_extracti128_si256(eight, 1));
  const __m128i two = _mm_add_epi32(four, _mm_unpackhi_epi64(four, four));
  return _mm_cvtsi128_si32(_mm_add_epi32(two, _mm_shuffle_epi32(two, 1)));
}

float load1(const float* p) { return *p; }
float load1(const HalfBits* p) { return halfToFloat(p->bits); }
float load1(const Bfloat16Bits* p) { return bfloat16ToFloat(p->bits); }
float load1(const std::int8_t* p) { return static_cast<float>(*p); }

// Dot products in float32, columns one after another so the weights stream sequentially; four
// accumulators hide the FMA latency.
template <typename Weight>
HUSHSCRIBE_WIDE void floatColumns(const ReducedWeightsRowProblem& p, const Weight* columns) {
  const std::int64_t unrolledEnd = p.k / 64 * 64, vectorEnd = p.k / 16 * 16;
  for (std::int64_t j = 0; j < p.n; ++j) {
    const Weight* column = columns + j * p.columnStride;
    __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    std::int64_t i = 0;
    for (; i < unrolledEnd; i += 64) {
      s0 = _mm512_fmadd_ps(load16(column + i), _mm512_loadu_ps(p.row + i), s0);
      s1 = _mm512_fmadd_ps(load16(column + i + 16), _mm512_loadu_ps(p.row + i + 16), s1);
      s2 = _mm512_fmadd_ps(load16(column + i + 32), _mm512_loadu_ps(p.row + i + 32), s2);
      s3 = _mm512_fmadd_ps(load16(column + i + 48), _mm512_loadu_ps(p.row + i + 48), s3);
    }
    for (; i < vectorEnd; i += 16) {
      s0 = _mm512_fmadd_ps(load16(column + i), _mm512_loadu_ps(p.row + i), s0);
    }
    float sum = sumLanes(_mm512_add_ps(_mm512_add_ps(s0, s1), _mm512_add_ps(s2, s3)));
    for (; i < p.k; ++i) sum += p.row[i] * load1(column + i);
    if (p.scales) sum *= p.scales[j];
    p.c[j] = sum + (p.bias ? p.bias[j] : 0.0f);
  }
}

// The largest magnitude a 16-bit row element may take so that no sum of k products with int8
// weights (at most 127 in magnitude) leaves the 32-bit range.
std::int32_t rowIntegerLimit(std::int64_t k) {
  const std::int64_t bound =
      std::numeric_limits<std::int32_t>::max() / (127 * std::max<std::int64_t>(k, 1));
  return static_cast<std::int32_t>(std::min<std::int64_t>(bound, 32767));
}

// Below this range the row's rounding would cost more accuracy than the int8 weights do.
constexpr std::int32_t kNarrowestRowRange = 1024;

// Rounds the row to 16-bit integers; returns the value of one step (0 for a row of zeros).
float quantizeRow(const float* row, std::int64_t k, std::int32_t limit, std::int16_t* out) {
  float largest = 0;
  for (std::int64_t i = 0; i < k; ++i) largest = std::max(largest, std::fabs(row[i]));
  if (largest == 0) {
    std::fill(out, out + k, std::int16_t{0});
    return 0;
  }
  const float toSteps = static_cast<float>(limit) / largest;
  const auto bound = static_cast<float>(limit);
  for (std::int64_t i = 0; i < k; ++i) {
    out[i] = static_cast<std::int16_t>(std::clamp(std::nearbyint(row[i] * toSteps), -bound, bound));
  }
  return largest / static_cast<float>(limit);
}

// int8 weights against the 16-bit row: VNNI multiplies pairs and adds them into 32-bit lanes,
// 32 weights per instruction, widened from int8 as they are loaded.
HUSHSCRIBE_WIDE void int8Columns(const ReducedWeightsRowProblem& p, const std::int8_t* columns,
                                 const std::int16_t* row, float rowStep) {
  const std::int64_t unrolledEnd = p.k / 64 * 64, vectorEnd = p.k / 32 * 32;
  for (std::int64_t j = 0; j < p.n; ++j) {
    const std::int8_t* column = columns + j * p.columnStride;
    __m512i s0 = _mm512_setzero_si512(), s1 = s0;
    std::int64_t i = 0;
    for (; i < unrolledEnd; i += 64) {
      s0 = _mm512_dpwssd_epi32(s0, load32(column + i), _mm512_loadu_si512(row + i));
      s1 = _mm512_dpwssd_epi32(s1, load32(column + i + 32), _mm512_loadu_si512(row + i + 32));
    }
    for (; i < vectorEnd; i += 32)
      s0 = _mm512_dpwssd_epi32(s0, load32(column + i), _mm512_loadu_si512(row + i));
    std::int32_t sum = sumLanes(_mm512_add_epi32(s0, s1));
    for (; i < p.k; ++i) sum += static_cast<std::int32_t>(column[i]) * row[i];
    float value = static_cast<float>(sum) * rowStep;
    if (p.scales) value *= p.scales[j];
    p.c[j] = value + (p.bias ? p.bias[j] : 0.0f);
  }
}

}  // namespace

bool hasWideRowKernels() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni") && hasF16C();
  }();
  return available;
}

void rowTimesWeightsAvx512(const ReducedWeightsRowProblem& p) {
  switch (p.storage) {
    case WeightStorage::float16:
      floatColumns(p, static_cast<const HalfBits*>(p.weights));
      return;
    case WeightStorage::bfloat16:
      floatColumns(p, static_cast<const Bfloat16Bits*>(p.weights));
      return;
    case WeightStorage::int8: {
      const auto* weights = static_cast<const std::int8_t*>(p.weights);
      const std::int32_t limit = rowIntegerLimit(p.k);
      if (limit < kNarrowestRowRange) {
        floatColumns(p, weights);
        return;
      }
      thread_local std::vector<std::int16_t> row;
      row.resize(static_cast<std::size_t>(p.k));
      const float rowStep = quantizeRow(p.row, p.k, limit, row.data());
      int8Columns(p, weights, row.data(), rowStep);
      return;
    }
    case WeightStorage::float32:
      break;
  }
  floatColumns(p, static_cast<const float*>(p.weights));
}

}  // namespace hushscribe::runtime::kernels
