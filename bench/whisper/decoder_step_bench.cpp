// Time per Whisper decoding step with a randomly weighted text decoder of a real model's shape,
// against the floor of reading its weights once (this machine's read bandwidth of one core,
// measured in the same run). Each run decodes `steps` tokens into a cache as the engine does;
// min and median over the runs, with 1 and 2 threads.
//
//   decoder_step_bench [--size base] [--precision f16|bf16|int8|all] [--steps 64] [--runs 5]
//                      [--cache DIR]
// The decoders are built once into the cache folder (that of runtime_models_bench); remove them
// there after changing the model builders.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/machine_peak.h"
#include "bench/model_costs.h"
#include "engines/runtime/format/model_file.h"
#include "engines/runtime/runtime.h"
#include "tools/model_builders/whisper_models.h"

namespace hushscribe::bench {
namespace {

namespace fs = std::filesystem;
using runtime::DataType;
using runtime::MultiArray;

// Seconds on the steady clock; only the difference between two calls means anything.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Builds the text decoder into the cache only when its folder lacks the model data file; otherwise
// the decoder already there is reused as it is.
fs::path builtDecoder(const fs::path& cache, const std::string& size,
                      model_builders::Precision precision, const std::string& label) {
  const fs::path folder =
      cache / ("whisper-decoder-" + size + "-" + label) / "TextDecoder.mlmodelc";
  if (!fs::exists(folder / runtime::format::kModelDataFileName)) {
    std::printf("  building %s ...\n", folder.c_str());
    // Flushed so the message shows before the build, which can take long.
    std::fflush(stdout);
    model_builders::writeWhisperTextDecoder(folder, model_builders::WhisperShape::named(size),
                                            precision, model_builders::WeightSupply::random(2));
  }
  return folder;
}

// Seconds per decoding step: the fastest timed run and the median run.
struct Figures {
  double minimum, median;  // seconds per step
};

// Decodes `steps` tokens `runs` times after one warm-up run (which also projects the encoder
// output once): seconds per step of each run.
Figures timeSteps(const runtime::Model& decoder, const model_builders::WhisperShape& shape,
                  int steps, int runs) {
  // The caches are laid out {1, e, 1, s}, so row r at position p sits at index r * s + p, as the
  // copy below relies on.
  const std::int64_t e = shape.cacheWidth(), s = shape.cacheLength;
  MultiArray encoded({1, shape.width, 1, shape.encoderFrames()}, DataType::float32);
  auto* encodedData = static_cast<float*>(encoded.dataPointer());
  // A fixed pattern in [-1, 1]: (i * 7919) % 2001 lies in 0..2000, less 1000, times 1e-3; for i =
  // 1 that is 1916 - 1000 = 916, so 0.916.
  for (std::int64_t i = 0; i < encoded.count(); ++i) {
    encodedData[i] = static_cast<float>((i * 7919) % 2001 - 1000) * 1e-3f;
  }
  MultiArray keys({1, e, 1, s}, DataType::float16), values({1, e, 1, s}, DataType::float16);
  MultiArray updateMask({1, s}, DataType::int32), paddingMask({1, s}, DataType::float16);
  MultiArray ids({1}, DataType::int32), position({1}, DataType::int32);
  MultiArray keyUpdate({1, e, 1, 1}, DataType::float16);
  MultiArray valueUpdate({1, e, 1, 1}, DataType::float16);
  runtime::PredictionOptions updates;
  updates.outputBackings = {{"key_cache_updates", keyUpdate}, {"value_cache_updates", valueUpdate}};
  // Built once outside the loop and passed to every step; the steps change these arrays through
  // setValue between predictions.
  const runtime::DictionaryFeatureProvider inputs({{"input_ids", ids},
                                                   {"cache_length", position},
                                                   {"key_cache", keys},
                                                   {"value_cache", values},
                                                   {"kv_cache_update_mask", updateMask},
                                                   {"encoder_output_embeds", encoded},
                                                   {"decoder_key_padding_mask", paddingMask}});
  std::vector<double> perStep;
  // Runs 0..runs: run 0 is the warm-up and is not recorded.
  for (int run = 0; run <= runs; ++run) {
    // Each run starts with only position 0 to be written and visible. The key and value caches are
    // not cleared, so a run overwrites the positions the last run wrote.
    for (std::int64_t p = 0; p < s; ++p) {
      updateMask.setValue(p, p == 0 ? 1 : 0);
      paddingMask.setValue(p, p == 0 ? 0 : -10000);
    }
    const double start = now();
    for (int step = 0; step < steps; ++step) {
      ids.setValue(0, 1000 + step);
      position.setValue(0, step);
      decoder.predict(inputs, updates);
      // Each row's update goes into column `step` of the caches.
      for (std::int64_t row = 0; row < e; ++row) {
        keys.setValue(row * s + step, keyUpdate.value(row));
        values.setValue(row * s + step, valueUpdate.value(row));
      }
      // The write slot moves to the next position, and the padding mask opens it, so step k
      // attends to positions 0..k. This needs step + 1 < s, which main's cap on steps keeps.
      updateMask.setValue(step, 0);
      updateMask.setValue(step + 1, 1);
      paddingMask.setValue(step + 1, 0);
    }
    if (run > 0) perStep.push_back((now() - start) / steps);
  }
  std::sort(perStep.begin(), perStep.end());
  // Index (n - 1) / 2 takes the lower middle value when the count is even: with 4 runs, the second
  // fastest.
  return {perStep.front(), perStep[(perStep.size() - 1) / 2]};
}

}  // namespace
}  // namespace hushscribe::bench

int main(int argc, char** argv) {
  using namespace hushscribe::bench;
  namespace mb = hushscribe::model_builders;
  std::map<std::string, std::string> options{
      {"--size", "base"}, {"--precision", "all"}, {"--steps", "64"}, {"--runs", "5"}};
  // Arguments are read in pairs; a trailing argument with no value is ignored, and unknown keys
  // are kept but never read.
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  const char* cacheHome = std::getenv("XDG_CACHE_HOME");
  const fs::path cache = options.contains("--cache") ? fs::path(options["--cache"])
                         : cacheHome ? fs::path(cacheHome) / "hushscribe-bench-models"
                                     : fs::temp_directory_path() / "hushscribe-bench-models";
  const auto shape = mb::WhisperShape::named(options["--size"]);
  // Capped at cacheLength - 1 so the mask writes at step + 1 stay inside the cache; a cache of 448
  // positions would allow at most 447 steps.
  const int steps =
      std::min<int>(std::stoi(options["--steps"]), static_cast<int>(shape.cacheLength) - 1);
  // At least one timed run, so the list of step times is never empty.
  const int runs = std::max(1, std::stoi(options["--runs"]));
  const double bandwidth = measureReadBandwidthPerCore();
  std::printf(
      "Whisper %s decoder, %d steps per run, min/median of %d runs; one core reads %.1f "
      "GB/s\n",
      options["--size"].c_str(), steps, runs, bandwidth / 1e9);
  std::vector<std::string> precisions{"f16", "bf16", "int8"};
  if (options["--precision"] != "all") precisions = {options["--precision"]};
  for (const auto& label : precisions) {
    const auto folder = builtDecoder(cache, options["--size"], mb::parsePrecision(label), label);
    // The time to read the model's constant bytes once at one core's bandwidth; each step is
    // printed as a multiple of it.
    const double floor = constantBytes(folder) / bandwidth;
    for (const int threads : {1, 2}) {
      // Loaded afresh for each thread count, so each load runs with its own threadCount.
      const auto decoder = hushscribe::runtime::Model::load(folder, {.threadCount = threads});
      const Figures figures = timeSteps(*decoder, shape, steps, runs);
      std::printf(
          "  %-4s %d thread%s: step min %7.3f ms  median %7.3f ms  = %5.2fx the weights "
          "floor (%.3f ms)\n",
          label.c_str(), threads, threads == 1 ? " " : "s", figures.minimum * 1e3,
          figures.median * 1e3, figures.minimum / floor, floor * 1e3);
    }
  }
  return 0;
}
