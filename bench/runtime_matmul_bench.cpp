// Matrix products of the runtime at the shapes the two speech engines run, as a fraction of
// this machine's fused multiply-add peak measured by this program in the same run.
//
// The peak is the best of several runs of a loop of independent FMAs (8-wide AVX2 and 16-wide
// AVX-512, whichever is faster here) per second of the thread's CPU time. These machines are
// shared, so wall-clock rates swing with the neighbours' load; the main figure is therefore the
// product's rate per CPU-second the process used (all its threads), against that per-core
// peak. The wall-clock rate is printed too, against the peak of all the threads used.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/machine_peak.h"
#include "engines/runtime/multi_array.h"
#include "engines/runtime/ops/op.h"
#include "engines/runtime/thread_pool.h"
#include "engines/runtime/usable_processors.h"

namespace hushscribe::runtime {
namespace {

using bench::processCpuSeconds;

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
  const ops::OpDefinition* matmul = ops::findOp("matmul");
  const ops::Attributes attributes{{"transposeB", std::int64_t{1}}};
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
  const int usableThreads = std::min(2, usableProcessors());
  gPeakPerCore = hushscribe::bench::measureFmaPeakPerCore();
  std::printf("FMA peak: %.1f GFLOP/s per core (per CPU-second)\n", gPeakPerCore / 1e9);
  gReadBandwidthPerCore = hushscribe::bench::measureReadBandwidthPerCore();
  std::printf("Memory read: %.1f GB/s per core (per CPU-second)\n", gReadBandwidthPerCore / 1e9);
  const Shape3 shapes[] = {
      {"whisper_base_encoder_1500x512x2048", 1500, 512, 2048},
      {"parakeet_encoder_188x1024x4096", 188, 1024, 4096},
      {"parakeet_joint_token_1x1024x8198", 1, 1024, 8198},
      {"whisper_logits_token_1x512x51865", 1, 512, 51865},
      {"whisper_logits_token_float16_weights_1x512x51865", 1, 512, 51865, DataType::float16},
  };
  for (const auto& s : shapes) {
    for (int threads = 1; threads <= usableThreads; ++threads) {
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
