// The engines' full-size models, built with random weights into a cache folder, loaded and run
// the way the engines run them: load time (cold and warm page cache), time per window, per
// decoder and joint step, real-time factor, achieved GFLOP/s against this machine's FMA peak
// measured in the same run (per wall-clock second against all cores, and per CPU-second the
// process got against one core, since these machines are shared), and peak resident memory.
// Min and median of several repetitions. Each case is then run again under a profile
// (bench/model_profile.h): where its time goes by op family, and each product shape's rate
// against oneDNN's on the same shape in a call of its own.
//
//   runtime_models_bench [--cache DIR] [--repetitions N] [--threads N] [--large-v3] [--only NAME]
// Without --large-v3 Whisper large-v3 is skipped (its float16 set alone is 3 GB on disk). The
// models run on N threads (default: every processor the process may use, which also bounds N).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/machine_peak.h"
#include "bench/model_costs.h"
#include "bench/model_profile.h"
#include "engines/runtime/format/model_file.h"
#include "engines/runtime/runtime.h"
#include "engines/runtime/thread_pool.h"
#include "tools/model_builders/parakeet_models.h"
#include "tools/model_builders/whisper_models.h"

namespace hushscribe::bench {
namespace {

namespace fs = std::filesystem;
using runtime::DataType;
using runtime::Model;
using runtime::MultiArray;
using Arrays = std::map<std::string, MultiArray>;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Timing {
  double minimum, median;
  double cpuOfMinimum;  // CPU-seconds of all the process's threads during the fastest run
};

Timing repeat(int repetitions, const std::function<void(int)>& body) {
  std::vector<std::pair<double, double>> times;  // wall, CPU
  for (int r = 0; r < repetitions; ++r) {
    const double start = now(), cpuStart = processCpuSeconds();
    body(r);
    times.emplace_back(now() - start, processCpuSeconds() - cpuStart);
  }
  std::sort(times.begin(), times.end());
  return {times.front().first, times[times.size() / 2].first, times.front().second};
}

double peakResidentGigabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0);
}

void evictFromPageCache(const fs::path& modelFolder) {
  const int fd = ::open((modelFolder / runtime::format::kModelDataFileName).c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

double gPeak = 0;  // FLOP per CPU-second of one core
int gThreads = 1;

// `figure`: the key under which bench/run's table of targets finds the times, if it wants them.
void printRate(const char* what, Timing t, double flops, double audioSeconds,
               const std::string& figure = {}) {
  if (!figure.empty()) recordFigure(figure, t.minimum * 1e3, t.median * 1e3, "ms");
  std::printf("  %-34s min %9.3f ms  median %9.3f ms", what, t.minimum * 1e3, t.median * 1e3);
  if (audioSeconds > 0) std::printf("  %6.1fx real time", audioSeconds / t.median);
  if (flops > 0) {
    const double rate = flops / t.minimum;
    // The machine is shared: the rate per CPU-second the run got is the fairer measure.
    std::printf("  %7.1f GFLOP/s = %4.1f%% of peak (%4.1f%% per CPU-second)", rate / 1e9,
                100 * rate / (gPeak * gThreads), 100 * flops / t.cpuOfMinimum / gPeak);
  }
  std::printf("\n");
}

// Loads each model twice: after evicting its file from the page cache, then again. The first
// prediction after a cold load reads the weights from disk; it is timed with the load.
std::map<std::string, std::unique_ptr<Model>> loadTimed(
    const fs::path& folder, const std::vector<std::string>& names,
    const std::function<void(const std::map<std::string, std::unique_ptr<Model>>&)>& firstRun) {
  std::map<std::string, std::unique_ptr<Model>> models;
  double cold = 0;
  for (const auto& name : names) evictFromPageCache(folder / name);
  double start = now();
  for (const auto& name : names)
    models[name] = Model::load(folder / name, {.threadCount = gThreads});
  cold = now() - start;
  start = now();
  firstRun(models);
  const double coldFirst = now() - start;
  models.clear();
  start = now();
  for (const auto& name : names)
    models[name] = Model::load(folder / name, {.threadCount = gThreads});
  const double warm = now() - start;
  recordFigure(folder.filename().string() + "/load-warm", warm * 1e3, warm * 1e3, "ms");
  start = now();
  firstRun(models);
  std::printf(
      "  load: cold %.1f ms (+ first run %.0f ms reading weights), warm %.1f ms (+ first run %.0f "
      "ms)\n",
      cold * 1e3, coldFirst * 1e3, warm * 1e3, (now() - start) * 1e3);
  return models;
}

Arrays predict(const Model& model, Arrays inputs, const runtime::PredictionOptions& options = {}) {
  return runtime::arraysOf(
      *model.predict(runtime::DictionaryFeatureProvider(std::move(inputs)), options));
}

MultiArray speechLikeAudio(runtime::Shape shape, int variant) {
  MultiArray audio(std::move(shape), DataType::float32);
  auto* data = static_cast<float*>(audio.dataPointer());
  for (std::int64_t t = 0; t < audio.count(); ++t) {
    data[t] = 0.2f * std::sin(0.031f * static_cast<float>(t) *
                              (1 + 0.01f * static_cast<float>(variant))) +
              0.05f * std::sin(0.0007f * static_cast<float>(t * t % 100003));
  }
  return audio;
}

fs::path ensureBuilt(const fs::path& folder, const std::function<void(const fs::path&)>& build) {
  const fs::path marker = folder / ".complete";
  if (!fs::exists(marker)) {
    std::printf("  building %s ...\n", folder.c_str());
    std::fflush(stdout);
    fs::remove_all(folder);
    const double start = now();
    // In a child process: building holds every weight in memory, which would otherwise count
    // in this process's peak resident memory.
    const pid_t child = ::fork();
    if (child == 0) {
      build(folder);
      std::_Exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "building %s failed\n", folder.c_str());
      std::exit(1);
    }
    std::FILE* f = std::fopen(marker.c_str(), "w");
    if (f) std::fclose(f);
    std::printf("  built in %.1f s\n", now() - start);
  }
  return folder;
}

void benchParakeet(const fs::path& cache, model_builders::Precision precision,
                   const std::string& label, int repetitions) {
  using namespace model_builders;
  std::printf("\nParakeet TDT 0.6B v3 (%s weights)\n", label.c_str());
  const auto shape = ParakeetShape::v3();
  const fs::path folder = ensureBuilt(cache / ("parakeet-v3-" + label), [&](const fs::path& f) {
    writeParakeetModels(f, shape, precision, 1);
  });
  const std::vector<std::string> names{"Preprocessor.mlmodelc", "Encoder.mlmodelc",
                                       "Decoder.mlmodelc", "JointDecision.mlmodelc"};
  // `valid` samples of speech, silence after them, as the engine pads a window.
  const auto window = [&](const auto& models, int variant, std::int64_t valid) {
    MultiArray audio = speechLikeAudio({1, shape.windowSamples}, variant);
    std::fill(static_cast<float*>(audio.dataPointer()) + valid,
              static_cast<float*>(audio.dataPointer()) + shape.windowSamples, 0.0f);
    MultiArray length({1}, DataType::int32);
    length.setValue(0, static_cast<double>(valid));
    const auto features = predict(*models.at("Preprocessor.mlmodelc"),
                                  {{"audio_signal", audio}, {"audio_length", length}});
    return predict(*models.at("Encoder.mlmodelc"), features);
  };
  const auto models =
      loadTimed(folder, names, [&](const auto& m) { window(m, 0, shape.windowSamples); });
  const double audioSeconds = static_cast<double>(shape.windowSamples) / 16000.0;
  const double frontFlops = modelFlops(folder / names[0]) + modelFlops(folder / names[1]);
  // Each repetition hears slightly different audio, so nothing is reused between windows.
  const Timing windowTime =
      repeat(repetitions, [&](int r) { window(models, r + 1, shape.windowSamples); });
  printRate("15 s window (preprocessor+encoder)", windowTime, frontFlops, audioSeconds,
            folder.filename().string() + "/window-15s");
  printProfile(
      "the 15 s window", repetitions,
      [&](int r) { window(models, repetitions + r + 1, shape.windowSamples); }, gThreads);
  // A short utterance runs the shorter graphs made for it.
  const Timing shortTime = repeat(repetitions, [&](int r) { window(models, r + 1, 64000); });
  printRate("4 s of speech in the 15 s window", shortTime, 0, 4.0);

  const std::int64_t h = shape.decoderWidth;
  MultiArray hidden({2, 1, h}, DataType::float32), cell({2, 1, h}, DataType::float32);
  MultiArray targets({1, 1}, DataType::int32), targetLength({1}, DataType::int32);
  targetLength.setValue(0, 1);
  runtime::PredictionOptions stateBackings;
  stateBackings.outputBackings = {{"h_out", hidden}, {"c_out", cell}};
  const auto decode = [&](int r) {
    targets.setValue(0, r % shape.vocabulary);
    predict(
        *models.at("Decoder.mlmodelc"),
        {{"targets", targets}, {"target_length", targetLength}, {"h_in", hidden}, {"c_in", cell}},
        stateBackings);
  };
  const Timing decoderStep = repeat(300, decode);
  printRate("decoder step", decoderStep, modelFlops(folder / names[2]), 0);
  printProfile("the decoder step", 300, decode, gThreads);

  MultiArray encoderStep({1, shape.modelWidth, 1}, DataType::float32);
  MultiArray decoderStepInput({1, h, 1}, DataType::float32);
  MultiArray token({1, 1, 1}, DataType::int32), probability({1, 1, 1}, DataType::float32),
      duration({1, 1, 1}, DataType::int32);
  runtime::PredictionOptions decision;
  decision.outputBackings = {
      {"token_id", token}, {"token_prob", probability}, {"duration", duration}};
  const auto join = [&](int r) {
    encoderStep.setValue(r % shape.modelWidth, 0.01 * r);
    predict(*models.at("JointDecision.mlmodelc"),
            {{"encoder_step", encoderStep}, {"decoder_step", decoderStepInput}}, decision);
  };
  const Timing jointStep = repeat(1000, join);
  printRate("joint step", jointStep, modelFlops(folder / names[3]), 0);
  printProfile("the joint step", 1000, join, gThreads);
  // What one emitted token costs: the prediction network's step, then the joint's.
  const Timing tokenStep = repeat(300, [&](int r) {
    decode(r);
    join(r);
  });
  printRate("decoder step + joint step", tokenStep, 0, 0, folder.filename().string() + "/steps");
  std::printf("  peak resident memory so far: %.2f GB\n", peakResidentGigabytes());
}

void benchWhisper(const fs::path& cache, const std::string& size,
                  model_builders::Precision precision, const std::string& label, int repetitions) {
  using namespace model_builders;
  std::printf("\nWhisper %s (%s weights)\n", size.c_str(), label.c_str());
  const auto shape = WhisperShape::named(size);
  const fs::path folder =
      ensureBuilt(cache / ("whisper-" + size + "-" + label),
                  [&](const fs::path& f) { writeWhisperModels(f, shape, precision, 1); });
  const std::vector<std::string> names{"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc",
                                       "TextDecoder.mlmodelc",
                                       "TextDecoderContextPrefill.mlmodelc"};
  const auto encode = [&](const auto& models, int variant) {
    const auto mel = predict(*models.at("MelSpectrogram.mlmodelc"),
                             {{"audio", speechLikeAudio({shape.windowSamples}, variant)}});
    return predict(*models.at("AudioEncoder.mlmodelc"), mel).at("encoder_output_embeds");
  };
  const auto models = loadTimed(folder, {names[0], names[1], names[2], names[3]},
                                [&](const auto& m) { encode(m, 0); });
  const double audioSeconds = static_cast<double>(shape.windowSamples) / 16000.0;
  const Timing melTime = repeat(repetitions, [&](int r) {
    predict(*models.at(names[0]), {{"audio", speechLikeAudio({shape.windowSamples}, r + 1)}});
  });
  printRate("mel spectrogram, 30 s", melTime, modelFlops(folder / names[0]), audioSeconds);
  const auto mel =
      predict(*models.at(names[0]), {{"audio", speechLikeAudio({shape.windowSamples}, 9)}});
  const auto runEncoder = [&](int) { predict(*models.at(names[1]), mel); };
  const Timing encoderTime = repeat(repetitions, runEncoder);
  printRate("audio encoder, 30 s", encoderTime, modelFlops(folder / names[1]), audioSeconds,
            folder.filename().string() + "/encoder-30s");
  printProfile("the audio encoder", repetitions, runEncoder, gThreads);

  const MultiArray encoded = encode(models, 3);
  const std::int64_t e = shape.cacheWidth(), s = shape.cacheLength;
  MultiArray keys({1, e, 1, s}, DataType::float16), values({1, e, 1, s}, DataType::float16);
  MultiArray updateMask({1, s}, DataType::int32), paddingMask({1, s}, DataType::float16);
  MultiArray ids({1}, DataType::int32), position({1}, DataType::int32);
  MultiArray keyUpdate({1, e, 1, 1}, DataType::float16),
      valueUpdate({1, e, 1, 1}, DataType::float16);
  runtime::PredictionOptions updates;
  updates.outputBackings = {{"key_cache_updates", keyUpdate}, {"value_cache_updates", valueUpdate}};
  const auto step = [&](int index) {
    ids.setValue(0, 1000 + index);
    position.setValue(0, index);
    for (std::int64_t p = 0; p < s; ++p) {
      updateMask.setValue(p, p == index ? 1 : 0);
      paddingMask.setValue(p, p <= index ? 0 : -10000);
    }
    predict(*models.at(names[2]),
            {{"input_ids", ids},
             {"cache_length", position},
             {"key_cache", keys},
             {"value_cache", values},
             {"kv_cache_update_mask", updateMask},
             {"encoder_output_embeds", encoded},
             {"decoder_key_padding_mask", paddingMask}},
            updates);
  };
  const Timing first = repeat(1, [&](int) { step(0); });
  printRate("decoder first step (new encoder)", first, modelFlops(folder / names[2]), 0);
  const auto laterStep = [&](int r) { step(1 + r % 200); };
  const Timing decoderStep = repeat(100, laterStep);
  printRate("decoder step", decoderStep, 0, 0, folder.filename().string() + "/decoder-step");
  printProfile("the decoder step", 100, laterStep, gThreads);
  std::printf("  peak resident memory so far: %.2f GB\n", peakResidentGigabytes());
}

}  // namespace
}  // namespace hushscribe::bench

int main(int argc, char** argv) {
  using namespace hushscribe::bench;
  using hushscribe::model_builders::parsePrecision;
  using hushscribe::model_builders::Precision;
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    options[key] = (i + 1 < argc && argv[i + 1][0] != '-') ? argv[++i] : "1";
  }
  const char* cacheHome = std::getenv("XDG_CACHE_HOME");
  const fs::path cache = options.contains("--cache") ? fs::path(options["--cache"])
                         : cacheHome ? fs::path(cacheHome) / "hushscribe-bench-models"
                                     : fs::temp_directory_path() / "hushscribe-bench-models";
  const int repetitions =
      options.contains("--repetitions") ? std::stoi(options["--repetitions"]) : 3;
  const std::string only = options.contains("--only") ? options["--only"] : "";
  const int threads = options.contains("--threads") ? std::stoi(options["--threads"]) : 0;
  if (options.contains("--threads") && threads < 1) {
    std::fprintf(stderr, "--threads needs a whole number of at least 1\n");
    return 2;
  }
  // The rates are reckoned against the threads the models' pool really runs.
  gThreads = hushscribe::runtime::ThreadPool::shared(threads).threadCount();
  gPeak = measureFmaPeakPerCore();
  std::printf("Machine: %d threads, FMA peak %.1f GFLOP/s per core, %.1f GFLOP/s in all\n",
              gThreads, gPeak / 1e9, gPeak * gThreads / 1e9);
  std::printf("Models are cached in %s; %d repetitions per window\n", cache.c_str(), repetitions);
  const auto wanted = [&](const std::string& name) {
    return only.empty() || name.find(only) != std::string::npos;
  };
  for (const char* precision : {"f32", "f16", "bf16", "int8"}) {
    if (wanted(std::string("parakeet-") + precision)) {
      benchParakeet(cache, parsePrecision(precision), precision, repetitions);
    }
  }
  for (const char* size : {"tiny", "base", "small"}) {
    for (const char* precision : {"f32", "f16", "bf16", "int8"}) {
      // float16 weights only change decoding steps, which base shows.
      if (std::string(precision) == "f16" && std::string(size) != "base") continue;
      if (wanted(std::string("whisper-") + size + "-" + precision)) {
        benchWhisper(cache, size, parsePrecision(precision), precision, repetitions);
      }
    }
  }
  if (options.contains("--large-v3")) benchWhisper(cache, "large-v3", Precision::f16, "f16", 1);
  return 0;
}
