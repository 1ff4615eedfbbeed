// Speed and memory of Whisper transcription on the file road, for bench/whisper/run_transcription:
// a WAV file is transcribed by the engine as the Whisper transcriber asks it to, with a model set
// of a real size and random float16 weights (the importer's default precision).
//
//   transcription_bench build-models SIZE DIR  the models and a tokenizer, unless DIR holds them
//   transcription_bench machine                this machine's FMA peak and read bandwidth, per core
//   transcription_bench costs DIR              FLOPs of a window's encoding, bytes of the decoder
//   transcription_bench floor SIZE DIR         loads the models, transcribes nothing
//   transcription_bench run SIZE DIR SECONDS TOKENS THREADS REPS
//                                              one warm-up, then REPS timed transcriptions
//
// Each mode prints one line of key=value figures; floor and run end with the peak resident memory.
//
// Random weights would end a window at a random token. A run therefore holds back the end of text
// (a logits filter the engine's text decoder takes from its configuration), caps the window at
// TOKENS sampled tokens (the options' sampleLength) and turns off the quality thresholds that
// would decode the window again at a higher temperature; it checks that every window decoded
// exactly TOKENS tokens.
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/machine_peak.h"
#include "bench/model_costs.h"
#include "engines/common/enum_table.h"
#include "engines/whisper/logits_filters.h"
#include "engines/whisper/sotterra.h"
#include "engines/whisper/whisper_languages.h"
#include "tools/model_builders/whisper_models.h"
#include "tools/tokenizer_json.h"
#include "tools/tone_model_set.h"
#include "transcription/whisper_requests.h"

namespace {

using namespace hushscribe;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSampleRate = 16000;
constexpr const char* kCompleteMarker = ".complete";  // as runtime_models_bench marks its builds

long peakResidentKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Spread {
  double minimum, median;
};

Spread spreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[(values.size() - 1) / 2]};
}

// A multilingual Whisper vocabulary laid out as the real one: ordinary tokens, "<|endoftext|>",
// "<|startoftranscript|>", the languages ("<|en|>" first), the task and prompt tokens, and the
// timestamps 0.00 to 30.00 s at the end. The words are made up ("Ġw123"): the bench decodes
// random tokens and never reads them.
std::string whisperTokenizerJson(std::int64_t vocabulary) {
  constexpr int kEndOfText = 50257;
  constexpr int kTimestamps = 1501;
  const std::vector<std::string> prompt{"<|translate|>",   "<|transcribe|>", "<|startoflm|>",
                                        "<|startofprev|>", "<|nospeech|>",   "<|notimestamps|>"};
  std::vector<std::string> languages{"en"};
  for (const auto& code : whisper::whisperLanguageCodes()) {
    if (code != "en") languages.push_back(code);
  }
  const auto languageCount =
      vocabulary - kTimestamps - static_cast<std::int64_t>(prompt.size()) - (kEndOfText + 2);
  if (languageCount < 1 || languageCount > static_cast<std::int64_t>(languages.size())) {
    throw std::invalid_argument("no Whisper layout has " + std::to_string(vocabulary) + " tokens");
  }
  languages.resize(static_cast<std::size_t>(languageCount));

  nlohmann::json words = nlohmann::json::object();
  for (int id = 0; id < kEndOfText; ++id) words["\xC4\xA0w" + std::to_string(id)] = id;
  std::vector<std::string> special{"<|endoftext|>", "<|startoftranscript|>"};
  for (const auto& code : languages) special.push_back("<|" + code + "|>");
  special.insert(special.end(), prompt.begin(), prompt.end());
  for (int step = 0; step < kTimestamps; ++step) {
    char time[16];
    std::snprintf(time, sizeof time, "<|%.2f|>", step * 0.02);
    special.emplace_back(time);
  }
  std::vector<std::pair<int, std::string>> numbered;
  for (std::size_t i = 0; i < special.size(); ++i) {
    numbered.emplace_back(kEndOfText + static_cast<int>(i), special[i]);
  }
  return tools::byteLevelTokenizerJson(std::move(words), numbered, {});
}

void buildModels(const std::string& size, const fs::path& folder) {
  if (fs::exists(folder / kCompleteMarker) && fs::exists(folder / "tokenizer.json")) return;
  const auto shape = model_builders::WhisperShape::named(size);
  if (!fs::exists(folder / kCompleteMarker)) {
    std::printf("  building %s ...\n", folder.c_str());
    std::fflush(stdout);
    fs::remove_all(folder);
    model_builders::writeWhisperModels(folder, shape, model_builders::Precision::f16, 1);
    std::ofstream(folder / kCompleteMarker).flush();
  }
  std::ofstream(folder / "tokenizer.json") << whisperTokenizerJson(shape.vocabulary);
}

// The engine as the transcriber of this size makes it, from the bench's folder, its models running
// on `threads` threads and its decoder holding back the end of text.
whisper::Sotterra engineFor(const std::string& size, const fs::path& models, int threads) {
  const auto choice = fromRaw<WhisperModelChoice>(size);
  if (!choice) throw std::invalid_argument("no Whisper model choice " + size);
  auto config = whisperEngineConfig(*choice);
  config.modelFolder = models.string();
  config.tokenizerFolder = models;
  config.download = false;
  whisper::ModelComputeOptions compute =
      config.computeOptions.value_or(whisper::ModelComputeOptions{});
  compute.threadCount = threads;
  config.computeOptions = compute;
  auto decoder = std::make_shared<whisper::TextDecoder>();
  decoder->setLogitsFilters({std::make_shared<const whisper::SuppressTokensFilter>(
      std::vector<whisper::TokenId>{whisper::SpecialTokens{}.endToken})});
  config.textDecoder = std::move(decoder);
  return whisper::Sotterra(std::move(config));
}

// English, as the transcriber asks, with windows of exactly `tokens` sampled tokens.
whisper::DecodingOptions fixedLengthOptions(const std::string& size, int tokens) {
  auto options = whisperDecodingOptions(LanguageMode::lookup("en"));
  // The prefilled prompt (start of transcript, language, task) is not sampled.
  options.sampleLength =
      static_cast<int>(model_builders::WhisperShape::named(size).prefillLength) + tokens;
  options.compressionRatioThreshold.reset();
  options.logProbThreshold.reset();
  options.firstTokenLogProbThreshold.reset();
  return options;
}

int run(const std::string& size, const fs::path& models, int seconds, int tokens, int threads,
        int repetitions) {
  const auto wave =
      fs::temp_directory_path() / ("hushscribe-bench-" + std::to_string(::getpid()) + ".wav");
  {
    // Gone before the first transcription, so that only the engine's memory is measured.
    auto samples =
        tools::toneSpeech(tools::repeatedPieces(tools::pangramPieces(), seconds), kSampleRate);
    samples.resize(static_cast<std::size_t>(seconds) * kSampleRate);
    tools::writeWave(wave, samples, kSampleRate);
  }

  auto engine = engineFor(size, models, threads);
  const auto options = fixedLengthOptions(size, tokens);
  std::vector<double> latencies, encoderWindows, decoderTokens;
  double coresOfFastest = 0;  // CPU-seconds per second of the fastest run: the machine is shared
  for (int i = 0; i <= repetitions; ++i) {
    const auto start = Clock::now();
    const double cpuStart = bench::processCpuSeconds();
    const auto results = engine.transcribe(wave, options);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cores = (bench::processCpuSeconds() - cpuStart) / elapsed;
    const auto timings = results.at(0)->timings();
    if (timings.totalDecodingLoops != tokens * timings.totalDecodingWindows) {
      throw std::runtime_error("decoded " + std::to_string(timings.totalDecodingLoops) +
                               " tokens in " + std::to_string(timings.totalDecodingWindows) +
                               " windows, not " + std::to_string(tokens) + " each");
    }
    if (i == 0) continue;  // the warm-up fills the pools and the page cache
    if (latencies.empty() || elapsed < *std::min_element(latencies.begin(), latencies.end())) {
      coresOfFastest = cores;
    }
    latencies.push_back(elapsed);
    encoderWindows.push_back(timings.encoding / timings.totalEncodingRuns);
    decoderTokens.push_back(timings.decodingPredictions / timings.totalDecodingLoops);
  }
  fs::remove(wave);
  const auto latency = spreadOf(latencies);
  const auto encoder = spreadOf(encoderWindows);
  const auto decoder = spreadOf(decoderTokens);
  std::printf(
      "latency_min_s=%.4f latency_median_s=%.4f cores=%.2f encoder_min_ms=%.2f "
      "encoder_median_ms=%.2f token_min_ms=%.3f token_median_ms=%.3f peak_rss_kib=%ld\n",
      latency.minimum, latency.median, coresOfFastest, encoder.minimum * 1e3, encoder.median * 1e3,
      decoder.minimum * 1e3, decoder.median * 1e3, peakResidentKib());
  return 0;
}

int printCosts(const fs::path& models) {
  // A decoder step's graph also projects the encoder output, which the runtime does once a
  // window: the step's floor is reading its weights, not its FLOPs.
  std::printf("encoder_gflop=%.3f decoder_mb=%.2f\n",
              bench::modelFlops(models / "AudioEncoder.mlmodelc") / 1e9,
              bench::constantBytes(models / "TextDecoder.mlmodelc") / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  try {
    if (words.size() == 3 && words[0] == "build-models") {
      buildModels(words[1], words[2]);
      return 0;
    }
    if (words.size() == 1 && words[0] == "machine") {
      std::printf("fma_peak_gflops=%.2f read_gbps=%.2f\n", bench::measureFmaPeakPerCore() / 1e9,
                  bench::measureReadBandwidthPerCore() / 1e9);
      return 0;
    }
    if (words.size() == 2 && words[0] == "costs") return printCosts(words[1]);
    if (words.size() == 3 && words[0] == "floor") {
      const auto engine = engineFor(words[1], words[2], 0);
      std::printf("peak_rss_kib=%ld\n", peakResidentKib());
      return 0;
    }
    if (words.size() == 7 && words[0] == "run") {
      return run(words[1], words[2], std::stoi(words[3]), std::stoi(words[4]), std::stoi(words[5]),
                 std::stoi(words[6]));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transcription_bench: %s\n", e.what());
    return 1;
  }
  std::fputs(
      "usage: transcription_bench build-models SIZE DIR | machine | costs DIR | floor SIZE DIR |\n"
      "       run SIZE DIR SECONDS TOKENS THREADS REPS\n",
      stderr);
  return 2;
}
