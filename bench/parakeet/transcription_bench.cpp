// Speed and memory of Parakeet transcription on the file road, for
// bench/parakeet/run_transcription.
//
//   transcription_bench write-models DIR          the tone model set, when no real one is at hand
//   transcription_bench floor MODELS              loads the models, transcribes nothing
//   transcription_bench run MODELS SECONDS REPS   one warm-up, then REPS timed transcriptions
//
// Each mode prints one line of key=value figures, ending with the process's peak resident memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engines/common/logging.h"
#include "engines/parakeet/asr_manager.h"
#include "engines/parakeet/asr_models.h"
#include "tools/tone_model_set.h"

namespace {

using namespace hushscribe;

long peakResidentKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

parakeet::AsrModels loadModels(const std::filesystem::path& folder) {
  return parakeet::AsrModels::load(folder, std::nullopt, parakeet::AsrModelVersion::v3);
}

// min and median of the values.
std::pair<double, double> minAndMedian(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[(values.size() - 1) / 2]};
}

int run(const std::filesystem::path& models, double seconds, int repetitions) {
  const auto wave = std::filesystem::temp_directory_path() /
                    ("hushscribe-bench-" + std::to_string(::getpid()) + ".wav");
  double audioSeconds = 0;
  {
    // Gone before the first transcription, so that only the engine's memory is measured.
    const auto samples =
        tools::toneSpeech(tools::repeatedPieces(tools::pangramPieces(), seconds), 16000);
    tools::writeWave(wave, samples, 16000);
    audioSeconds = static_cast<double>(samples.size()) / 16000;
  }

  parakeet::AsrManager manager(parakeet::ASRConfig{}, loadModels(models));
  std::vector<double> latencies;
  for (int i = 0; i <= repetitions; ++i) {
    parakeet::TdtDecoderState state(2);
    const auto start = std::chrono::steady_clock::now();
    manager.transcribe(wave, state);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (i > 0) latencies.push_back(elapsed);  // the first run warms the pools up
  }
  std::filesystem::remove(wave);
  const auto [latencyMin, latencyMedian] = minAndMedian(latencies);
  std::printf(
      "audio_s=%.2f latency_min_s=%.4f latency_median_s=%.4f rtf_min=%.5f rtf_median=%.5f "
      "peak_rss_kib=%ld\n",
      audioSeconds, latencyMin, latencyMedian, latencyMin / audioSeconds,
      latencyMedian / audioSeconds, peakResidentKib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  logging::setLevel(spdlog::level::warn);
  const std::vector<std::string> words(argv + 1, argv + argc);
  try {
    if (words.size() == 2 && words[0] == "write-models") {
      tools::writeToneModelSet(words[1]);
      return 0;
    }
    if (words.size() == 2 && words[0] == "floor") {
      const auto models = loadModels(words[1]);
      std::printf("peak_rss_kib=%ld\n", peakResidentKib());
      return 0;
    }
    if (words.size() == 4 && words[0] == "run") {
      return run(words[1], std::stod(words[2]), std::stoi(words[3]));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transcription_bench: %s\n", e.what());
    return 1;
  }
  std::fputs(
      "usage: transcription_bench write-models DIR | floor MODELS | run MODELS SECONDS REPS\n",
      stderr);
  return 2;
}
