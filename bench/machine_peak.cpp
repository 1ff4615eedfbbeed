/*
 * Measures the best one core can do, as a yardstick for benchmark figures: arithmetic peak from a
 * loop of fused multiply-adds, and read bandwidth from summing a buffer far larger than the
 * caches. Each measurement is timed by the calling thread's CPU clock, repeated a few times, and
 * the fastest rate kept. The AVX-512 loop runs only when the CPU reports avx512f.
 */
#include "bench/machine_peak.h"

#include <immintrin.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace hushscribe::bench {
namespace {

// Rounds per timed loop; each round issues one FMA on every chain.
constexpr int kPeakRounds = 20'000'000;

// Twelve independent accumulator chains keep both FMA pipes busy despite each FMA's latency.
#define HUSHSCRIBE_FMA_LOOP(VEC, SET1, FMADD, ADD)                                       \
  VEC a0 = SET1(0.f), a1 = SET1(1.f), a2 = SET1(2.f), a3 = SET1(3.f), a4 = SET1(4.f);    \
  VEC a5 = SET1(5.f), a6 = SET1(6.f), a7 = SET1(7.f), a8 = SET1(8.f), a9 = SET1(9.f);    \
  VEC a10 = SET1(10.f), a11 = SET1(11.f);                                                \
  const VEC m = SET1(0.999999f), c = SET1(1e-7f);                                        \
  for (int r = 0; r < rounds; ++r) {                                                     \
    a0 = FMADD(a0, m, c), a1 = FMADD(a1, m, c), a2 = FMADD(a2, m, c);                    \
    a3 = FMADD(a3, m, c), a4 = FMADD(a4, m, c), a5 = FMADD(a5, m, c);                    \
    a6 = FMADD(a6, m, c), a7 = FMADD(a7, m, c), a8 = FMADD(a8, m, c);                    \
    a9 = FMADD(a9, m, c), a10 = FMADD(a10, m, c), a11 = FMADD(a11, m, c);                \
  }                                                                                      \
  const VEC sum = ADD(ADD(ADD(ADD(a0, a1), ADD(a2, a3)), ADD(ADD(a4, a5), ADD(a6, a7))), \
                      ADD(ADD(a8, a9), ADD(a10, a11)));

// Must equal the number of accumulators in HUSHSCRIBE_FMA_LOOP, because the rate counts this many
// FMAs per round.
constexpr int kChains = 12;

// Each accumulator moves towards c / (1 - m) = 0.1, so values stay finite for any number of
// rounds; returning one lane of the sum keeps the loop from being discarded.
__attribute__((target("avx2,fma"))) float fmaLoopAvx2(int rounds) {
  HUSHSCRIBE_FMA_LOOP(__m256, _mm256_set1_ps, _mm256_fmadd_ps, _mm256_add_ps)
  return _mm256_cvtss_f32(sum);
}

__attribute__((target("avx512f"))) float fmaLoopAvx512(int rounds) {
  HUSHSCRIBE_FMA_LOOP(__m512, _mm512_set1_ps, _mm512_fmadd_ps, _mm512_add_ps)
  return _mm512_cvtss_f32(sum);
}

}  // namespace

// Time this thread spent descheduled is not counted.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Floating-point operations per CPU-second of one core running the FMA loop.
double measureFmaPeakPerCore() {
  double best = 0;
  for (int width : {8, 16}) {
    if (width == 16 && !__builtin_cpu_supports("avx512f")) continue;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const double start = threadCpuSeconds();
      volatile float sink = width == 16 ? fmaLoopAvx512(kPeakRounds) : fmaLoopAvx2(kPeakRounds);
      (void)sink;
      // Two operations per FMA on every lane of every chain: the AVX2 loop does 2 × 12 × 8 ×
      // 20,000,000 = 3.84e9, so a 0.2 s run gives 1.92e10 per second.
      best = std::max(best, 2.0 * kChains * width * kPeakRounds / (threadCpuSeconds() - start));
    }
  }
  return best;
}

// Bytes per CPU-second one core reads from a buffer far larger than the caches: the ceiling for
// the per-token products, which stream their weights once and do little arithmetic on each.
__attribute__((target("avx2"))) double measureReadBandwidthPerCore() {
  std::vector<float> buffer(64 << 20, 1.0f);  // 256 MB
  double best = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const double start = threadCpuSeconds();
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    // Four independent sums take 32 floats per step; the size is a multiple of 32, so no load
    // reads past the end.
    for (std::size_t i = 0; i < buffer.size(); i += 32) {
      s0 = _mm256_add_ps(s0, _mm256_loadu_ps(&buffer[i]));
      s1 = _mm256_add_ps(s1, _mm256_loadu_ps(&buffer[i + 8]));
      s2 = _mm256_add_ps(s2, _mm256_loadu_ps(&buffer[i + 16]));
      s3 = _mm256_add_ps(s3, _mm256_loadu_ps(&buffer[i + 24]));
    }
    volatile float sink =
        _mm256_cvtss_f32(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    (void)sink;
    // Four bytes per float, 268,435,456 bytes per pass.
    best = std::max(best, 4.0 * static_cast<double>(buffer.size()) / (threadCpuSeconds() - start));
  }
  return best;
}

}  // namespace hushscribe::bench
