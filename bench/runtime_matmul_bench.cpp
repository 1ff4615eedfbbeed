// Matrix products of the runtime at the shapes the two speech engines run, as a fraction of
// this machine's fused multiply-add peak measured by this program in the same run.
//
// The peak is the best of several runs of a loop of independent FMAs (8-wide AVX2 and 16-wide
// AVX-512, whichever is faster here) per second of the thread's CPU time. These machines are
// shared, so wall-clock rates swing with the neighbours' load; the main figure is therefore the
// product's rate per CPU-second the process used (all its threads), against that per-core
// peak. The wall-clock rate is printed too, against the peak of all the threads used.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "engines/runtime/multi_array.h"
#include "engines/runtime/ops/op.h"
#include "engines/runtime/thread_pool.h"

namespace hushscribe::runtime {
namespace {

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

constexpr int kChains = 12;

__attribute__((target("avx2,fma"))) float fmaLoopAvx2(int rounds) {
  HUSHSCRIBE_FMA_LOOP(__m256, _mm256_set1_ps, _mm256_fmadd_ps, _mm256_add_ps)
  return _mm256_cvtss_f32(sum);
}

__attribute__((target("avx512f"))) float fmaLoopAvx512(int rounds) {
  HUSHSCRIBE_FMA_LOOP(__m512, _mm512_set1_ps, _mm512_fmadd_ps, _mm512_add_ps)
  return _mm512_cvtss_f32(sum);
}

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
double measurePeakPerCore() {
  double best = 0;
  for (int width : {8, 16}) {
    if (width == 16 && !__builtin_cpu_supports("avx512f")) continue;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const double start = threadCpuSeconds();
      volatile float sink = width == 16 ? fmaLoopAvx512(kPeakRounds) : fmaLoopAvx2(kPeakRounds);
      (void)sink;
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
    for (std::size_t i = 0; i < buffer.size(); i += 32) {
      s0 = _mm256_add_ps(s0, _mm256_loadu_ps(&buffer[i]));
      s1 = _mm256_add_ps(s1, _mm256_loadu_ps(&buffer[i + 8]));
      s2 = _mm256_add_ps(s2, _mm256_loadu_ps(&buffer[i + 16]));
      s3 = _mm256_add_ps(s3, _mm256_loadu_ps(&buffer[i + 24]));
    }
    volatile float sink =
        _mm256_cvtss_f32(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    (void)sink;
    best = std::max(best, 4.0 * static_cast<double>(buffer.size()) / (threadCpuSeconds() - start));
  }
  return best;
}

double gPeakPerCore = 0;
double gReadBandwidthPerCore = 0;

struct Shape3 {
  const char* label;
  std::int64_t m, k, n;
  DataType weightType = DataType::float32;
};

// y = x · Wᵀ with W stored [n, k], the way the engines' linear layers hold their weights.
void matmulBenchmark(benchmark::State& state, Shape3 s, int threads) {
  ThreadPool pool(threads);
  std::mt19937 random(1);
  std::uniform_real_distribution<float> values(-1, 1);
  MultiArray x({s.m, s.k}, DataType::float32), w({s.n, s.k}, s.weightType),
      y({s.m, s.n}, DataType::float32);
  for (auto* a : {&x, &w}) {
    for (std::int64_t i = 0; i < a->count(); ++i) a->setValue(i, values(random));
  }
  const OpDefinition* matmul = findOp("matmul");
  const Attributes attributes{{"transposeB", std::int64_t{1}}};
  const std::vector<TensorView> inputs{x.view(), w.view()};
  matmul->run(inputs, y.view(), attributes, pool);  // warm-up: builds the kernel
  const double cpuStart = processCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  for (auto _ : state) {
    matmul->run(inputs, y.view(), attributes, pool);
    benchmark::DoNotOptimize(y.dataPointer());
  }
  const double cpu = processCpuSeconds() - cpuStart;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double flops =
      2.0 * static_cast<double>(s.m * s.k * s.n) * static_cast<double>(state.iterations());
  state.counters["GFLOP/s"] = flops / wall / 1e9;
  state.counters["of_core_peak"] = flops / cpu / gPeakPerCore;
  state.counters["wall_of_peak"] = flops / wall / (gPeakPerCore * threads);
  const double weightBytes = static_cast<double>(elementSize(s.weightType)) *
                             static_cast<double>(s.k * s.n) *
                             static_cast<double>(state.iterations());
  state.counters["weights_GB/s"] = weightBytes / wall / 1e9;
  state.counters["of_core_read_bw"] = weightBytes / cpu / gReadBandwidthPerCore;
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace
}  // namespace hushscribe::runtime

int main(int argc, char** argv) {
  using namespace hushscribe::runtime;
  benchmark::Initialize(&argc, argv);
  const int machineThreads = std::min(2u, std::max(1u, std::thread::hardware_concurrency()));
  gPeakPerCore = measurePeakPerCore();
  std::printf("FMA peak: %.1f GFLOP/s per core (per CPU-second)\n", gPeakPerCore / 1e9);
  gReadBandwidthPerCore = measureReadBandwidthPerCore();
  std::printf("Memory read: %.1f GB/s per core (per CPU-second)\n", gReadBandwidthPerCore / 1e9);
  const Shape3 shapes[] = {
      {"whisper_base_encoder_1500x512x2048", 1500, 512, 2048},
      {"parakeet_encoder_188x1024x4096", 188, 1024, 4096},
      {"parakeet_joint_token_1x1024x8198", 1, 1024, 8198},
      {"whisper_logits_token_1x512x51865", 1, 512, 51865},
      {"whisper_logits_token_float16_weights_1x512x51865", 1, 512, 51865, DataType::float16},
  };
  for (const auto& s : shapes) {
    for (int threads = 1; threads <= machineThreads; ++threads) {
      benchmark::RegisterBenchmark(
          (std::string(s.label) + "/threads:" + std::to_string(threads)).c_str(), matmulBenchmark,
          s, threads)
          ->Repetitions(7)
          ->ComputeStatistics("min", minimum)
          ->ReportAggregatesOnly(true)
          ->UseRealTime()
          ->MeasureProcessCPUTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
