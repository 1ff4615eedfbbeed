// The engines' full-size models, built with random weights into a cache folder, loaded and run
// the way the engines run them: load time (packing afresh, then cold and warm page cache with the
// packed weights kept beside the models), time per window, per decoder and joint step, real-time
// factor, achieved GFLOP/s against this machine's FMA peak measured in the same run (per
// wall-clock second against all cores, and per CPU-second the process got against one core,
// since these machines are shared), and peak resident memory (each case runs in a process of its
// own, so the figure is the case's).
// Min and median of several repetitions. Each case is then run again under a profile
// (bench/model_profile.h): where its time goes by op family, and each product shape's rate
// against oneDNN's on the same shape in a call of its own.
//
//   runtime_models_bench [--cache DIR] [--repetitions N] [--threads N] [--large-v3] [--only NAME]
// Without --large-v3 Whisper large-v3 is skipped (its float16 set alone is 3 GB on disk). The
// models run on N threads (default: every processor the process may use, which also bounds N).
#include <fcntl.h>
#include <malloc.h>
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
#include "engines/runtime/packed_weights_cache.h"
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

// A line of /proc/self/status or smaps_rollup, in GB.
double procGigabytes(const char* file, const std::string& field) {
  std::FILE* f = std::fopen(file, "r");
  if (!f) return 0;
  char line[256];
  double kilobytes = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::string(line).rfind(field + ":", 0) == 0) {
      kilobytes = std::atof(line + field.size() + 1);
      break;
    }
  }
  std::fclose(f);
  return kilobytes / (1024.0 * 1024.0);
}

double peakResidentGigabytes() { return procGigabytes("/proc/self/status", "VmHWM"); }

// Starts the peak over from what is resident now. The loads before (packing afresh among them)
// leave freed memory in the allocator's heap that a process which only loads once would not
// hold: it goes back to the system first.
void resetPeakResident() {
  ::malloc_trim(0);
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return;
  std::fputs("5", f);
  std::fclose(f);
}

// The peak since the models were loaded, and what holds the memory now: anonymous memory
// (packed weights made in this process, activations, workspaces) and mapped files (weights
// read where they lie, packed weights kept by earlier loads).
void printResident() {
  std::printf(
      "  peak resident memory while predicting: %.2f GB; resident now %.2f GB anonymous, %.2f "
      "GB of mapped files\n",
      peakResidentGigabytes(), procGigabytes("/proc/self/smaps_rollup", "Anonymous"),
      procGigabytes("/proc/self/status", "RssFile"));
}

// The model file and its packed weights.
void evictFromPageCache(const fs::path& modelFolder) {
  for (const auto& file : {modelFolder / runtime::format::kModelDataFileName,
                           runtime::PackedWeightsCache::pathIn(modelFolder)}) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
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

// Loads the models packing afresh (which keeps the packed weights in the model folders again),
// then after evicting their files from the page cache, then several times from the page cache.
// The first prediction after a load reads the weights it touches; it is timed apart.
std::map<std::string, std::unique_ptr<Model>> loadTimed(
    const fs::path& folder, const std::vector<std::string>& names, int repetitions,
    const std::function<void(const std::map<std::string, std::unique_ptr<Model>>&)>& firstRun) {
  std::map<std::string, std::unique_ptr<Model>> models;
  const auto loadAll = [&] {
    models.clear();
    for (const auto& name : names)
      models[name] = Model::load(folder / name, {.threadCount = gThreads});
  };
  const auto timed = [](const std::function<void()>& body) {
    const double start = now();
    body();
    return now() - start;
  };
  for (const auto& name : names) fs::remove(runtime::PackedWeightsCache::pathIn(folder / name));
  const double packing = timed(loadAll);
  // The packed weights are written in the background; the next loads need the files whole.
  const double keeping = timed([&] {
    for (auto& [name, model] : models) model->finishKeepingPackedWeights();
  });
  models.clear();
  for (const auto& name : names) evictFromPageCache(folder / name);
  const double cold = timed(loadAll);
  const double coldFirst = timed([&] { firstRun(models); });
  const Timing warm = repeat(repetitions, [&](int) { loadAll(); });
  recordFigure(folder.filename().string() + "/load-warm", warm.minimum * 1e3, warm.median * 1e3,
               "ms");
  const double warmFirst = timed([&] { firstRun(models); });
  std::printf("  peak resident memory while loading and running first: %.2f GB\n",
              peakResidentGigabytes());
  resetPeakResident();
  std::printf(
      "  load: cold %.1f ms (+ first run %.0f ms reading weights), warm min %.1f ms median %.1f "
      "ms (+ first run %.0f ms); packing afresh %.1f ms, then keeping the packed weights %.1f ms "
      "more in the background\n",
      cold * 1e3, coldFirst * 1e3, warm.minimum * 1e3, warm.median * 1e3, warmFirst * 1e3,
      packing * 1e3, keeping * 1e3);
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
  const auto models = loadTimed(folder, names, repetitions,
                                [&](const auto& m) { window(m, 0, shape.windowSamples); });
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
  printResident();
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
  const auto models = loadTimed(folder, {names[0], names[1], names[2], names[3]}, repetitions,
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
  printResident();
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
  const auto wanted = [&](const std::string& name) {
    return only.empty() || name.find(only) != std::string::npos;
  };
  // Every case by its name, in the order they run.
  std::vector<std::pair<std::string, std::function<void()>>> cases;
  for (const char* precision : {"f32", "f16", "bf16", "int8"}) {
    cases.emplace_back(std::string("parakeet-") + precision, [=] {
      benchParakeet(cache, parsePrecision(precision), precision, repetitions);
    });
  }
  for (const char* size : {"tiny", "base", "small"}) {
    for (const char* precision : {"f32", "f16", "bf16", "int8"}) {
      // float16 weights only change decoding steps, which base shows.
      if (std::string(precision) == "f16" && std::string(size) != "base") continue;
      cases.emplace_back(std::string("whisper-") + size + "-" + precision, [=] {
        benchWhisper(cache, size, parsePrecision(precision), precision, repetitions);
      });
    }
  }
  if (options.contains("--large-v3")) {
    cases.emplace_back("whisper-large-v3-f16",
                       [=] { benchWhisper(cache, "large-v3", Precision::f16, "f16", 1); });
  }
  std::erase_if(cases, [&](const auto& c) { return !wanted(c.first); });
  if (cases.size() == 1) {
    // The rates are reckoned against the threads the models' pool really runs.
    gThreads = hushscribe::runtime::ThreadPool::shared(threads).threadCount();
    gPeak = measureFmaPeakPerCore();
    std::printf("Machine: %d threads, FMA peak %.1f GFLOP/s per core, %.1f GFLOP/s in all\n",
                gThreads, gPeak / 1e9, gPeak * gThreads / 1e9);
    std::printf("Models are cached in %s; %d repetitions per window\n", cache.c_str(), repetitions);
    cases.front().second();
    return 0;
  }
  // Each case in a process of its own (this program again, given that case alone), so that its
  // peak resident memory is its own.
  for (const auto& [name, run] : cases) {
    std::fflush(stdout);
    std::vector<std::string> arguments{"/proc/self/exe", "--only", name};
    if (name.find("large-v3") != std::string::npos) arguments.push_back("--large-v3");
    for (const auto& [key, value] : options) {
      if (key == "--only" || key == "--large-v3") continue;
      arguments.push_back(key);
      arguments.push_back(value);
    }
    std::vector<char*> argv{};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::execv(argv[0], argv.data());
      std::_Exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "the case %s failed\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
