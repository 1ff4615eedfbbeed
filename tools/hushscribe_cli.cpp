// hushscribe-cli: transcribe sound files from the command line, write the tone model set, import
// public checkpoints and serve model repositories.
//
//   hushscribe-cli transcribe FILE [--engine parakeet] [--models DIR | --hub] [--workers N]
//   hushscribe-cli transcribe FILE --engine whisper [--model SIZE | --models DIR]
//   hushscribe-cli import FILE.nemo | --from-hub REPO  --out DIR | --into-cache [--precision P]
//   hushscribe-cli import CHECKPOINT --engine whisper --out DIR [--precision P]
//   hushscribe-cli write-tone-models DIR [--sample FILE.wav] [--seconds S]
//   hushscribe-cli serve-models DIR [--port N] [--address A]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engines/common/audio_io/audio_file.h"
#include "engines/common/hub/hub_client.h"
#include "engines/common/logging.h"
#include "engines/parakeet/asr_manager.h"
#include "engines/parakeet/asr_models.h"
#include "engines/parakeet/audio_source_factory.h"
#include "engines/parakeet/parakeet_model_store.h"
#include "engines/whisper/sotterra.h"
#include "tools/cli_arguments.h"
#include "tools/cli_input_checks.h"
#include "tools/import/parakeet_import.h"
#include "tools/import/staged_folder.h"
#include "tools/import/whisper_import.h"
#include "tools/interrupt_handling.h"
#include "tools/serve_models/model_server.h"
#include "tools/tone_model_set.h"
#include "tools/whisper_transcription_json.h"
#include "transcription/whisper_requests.h"

namespace {

using namespace hushscribe;
using cli::Arguments;
using cli::UsageError;
using parakeet::AsrModels;
using parakeet::AsrModelVersion;

constexpr const char* kUsage = R"(usage:
  hushscribe-cli transcribe FILE [--engine parakeet] [--models DIR | --hub] [--workers N]
  hushscribe-cli transcribe FILE --engine whisper [--model SIZE | --models DIR]
      Prints the transcript as JSON (text, confidence, duration, processingTime, tokenTimings,
      engine; Whisper adds the language it heard).
      --engine      parakeet (default) or whisper
      --models DIR  a Parakeet model folder (parakeet-tdt-0.6b-v3, or a folder holding it), or
                    with whisper a Whisper model folder (MelSpectrogram.mlmodelc and the rest)
      --hub         the cached models, downloaded from the model hub when missing (default)
      --workers N   parallel chunk workers for long Parakeet recordings (default 4)
      --model SIZE  the Whisper model: tiny, base (default), small or large-v3, cached like the
                    Parakeet models and detecting the spoken language
  hushscribe-cli write-tone-models DIR [--sample FILE.wav] [--seconds S]
      Writes the tone model set to DIR/parakeet-tdt-0.6b-v3 and, with --sample, a recording of
      repeated tone pangrams at least S seconds long (default 5) that it transcribes.
  hushscribe-cli import FILE.nemo (--out DIR | --into-cache) [--precision f32|f16|bf16|int8]
  hushscribe-cli import --from-hub REPO (--out DIR | --into-cache) [--precision ...]
      Turns a public Parakeet TDT checkpoint (.nemo) into the parakeet-tdt-0.6b-v3 model folder:
      DIR/parakeet-tdt-0.6b-v3, or with --into-cache the folder the program loads its models
      from. --from-hub fetches the repository's .nemo file from the model hub first.
      --precision   how linear weights are stored (default f32)
  hushscribe-cli import CHECKPOINT --engine whisper --out DIR [--precision P]
      Turns a Whisper checkpoint folder (config.json, generation_config.json, tokenizer.json,
      model.safetensors or its shards with model.safetensors.index.json) into the model folder
      DIR the engine loads; DIR must not exist yet and appears only when the import is complete.
      --precision P  f32, f16 (default), bf16 or int8: how the weights of the products are stored
  hushscribe-cli serve-models DIR [--port N] [--address A]
      Serves the model repositories in DIR (DIR/Owner/name/...) read-only over HTTP in the model
      hub's protocol, on 127.0.0.1 (or A) and port N (default 8080; 0 picks a free one).
Exit status: 0 when done, 1 when the work fails (a missing or unreadable file, models that cannot
be had), 2 for a command line that is not understood, 128 + the signal when interrupted by SIGINT
(130) or SIGTERM (143), which leaves no temporary file behind.
)";

// The --models folder named on the command line, checked; nothing for the hub's cached models.
std::optional<std::filesystem::path> modelsFolder(const Arguments& arguments) {
  const auto folder = arguments.option("--models");
  if (!folder) return std::nullopt;
  if (arguments.hasFlag("--hub")) throw UsageError("--models and --hub cannot be used together.");
  cli::checkFolderToRead(*folder);
  return *folder;
}

AsrModels loadModels(const std::optional<std::filesystem::path>& folder) {
  if (folder) {
    std::filesystem::path directory = *folder;
    if (!directory.has_filename()) directory = directory.parent_path();  // "…/models/"
    const auto expected = parakeet::folderName(parakeet::repo(AsrModelVersion::v3));
    if (directory.filename() != expected) directory /= expected;
    if (!AsrModels::modelsExist(directory, AsrModelVersion::v3)) {
      throw std::runtime_error("No Parakeet models in " + directory.string());
    }
    // The user's folder: a failure is reported with its cause, never cured by deleting it.
    return AsrModels::load(directory, std::nullopt, AsrModelVersion::v3, {},
                           {.ownership = parakeet::FolderOwnership::userFolder});
  }
  return parakeet::ParakeetModelStore().takeModels();
}

// Draws the chunked road's progress on standard error until the stream ends.
std::jthread progressBar(const std::shared_ptr<parakeet::ProgressStream>& stream) {
  return std::jthread([stream] {
    try {
      while (const auto value = stream->next()) {
        const int filled = static_cast<int>(*value * 40);
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(40 - filled, ' ').c_str(), static_cast<int>(*value * 100));
      }
    } catch (...) {
      // The transcription reports its own failure.
    }
    std::fputs("\n", stderr);
  });
}

constexpr const char* kWhisperModels[] = {"tiny", "base", "small", "large-v3"};

// The Whisper engine for the command line's model: the --models folder, or the size's folder of
// the engine's repository, downloaded when missing.
whisper::SotterraConfig whisperConfig(const Arguments& arguments) {
  auto config = whisperEngineConfig(WhisperModelChoice::base);
  config.prewarm = false;
  const auto model = arguments.option("--model");
  if (const auto folder = modelsFolder(arguments)) {
    if (model) throw UsageError("--model and --models cannot be used together.");
    config.model.reset();
    config.modelFolder = folder->string();
    return config;
  }
  if (model) {
    if (std::ranges::find(kWhisperModels, *model) == std::end(kWhisperModels)) {
      throw UsageError("--model is tiny, base, small or large-v3, not \"" + *model + "\".");
    }
    config.model = *model;
  }
  return config;
}

int transcribeWithWhisper(const Arguments& arguments) {
  if (arguments.option("--workers")) throw UsageError("--workers is for the parakeet engine.");
  const auto config = whisperConfig(arguments);
  const std::filesystem::path file = arguments.positional();
  cli::checkSoundFileToRead(file);
  const audio_io::AudioFile audio(file);  // a file it cannot read is reported before a download
  whisper::Sotterra engine(config);
  const auto start = std::chrono::steady_clock::now();
  const auto results = engine.transcribe(file, whisperDecodingOptions(LanguageMode::automatic()));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << tools::whisperTranscriptionJson(results, *engine.tokenizer(), seconds).dump(2)
            << "\n";
  return 0;
}

int transcribe(const Arguments& arguments) {
  const auto engine = arguments.option("--engine").value_or("parakeet");
  if (engine == "whisper") return transcribeWithWhisper(arguments);
  if (engine != "parakeet") {
    throw UsageError("--engine is parakeet or whisper, not \"" + engine + "\".");
  }
  if (arguments.option("--model")) throw UsageError("--model is for the whisper engine.");
  parakeet::ASRConfig config;
  config.parallelChunkConcurrency = arguments.wholeNumber("--workers", 4, 1, 64);
  const auto models = modelsFolder(arguments);
  const std::filesystem::path file = arguments.positional();
  cli::checkSoundFileToRead(file);
  // Opened before the models are had, which may mean a download, so that a file it cannot read
  // is reported at once.
  const audio_io::AudioFile audio(file);
  parakeet::AsrManager manager(config, loadModels(models));

  const bool longRecording =
      static_cast<double>(audio.length()) / audio.processingFormat().sampleRate > 15.0;
  const auto stream = manager.transcriptionProgressStream();
  std::jthread bar;
  if (longRecording) bar = progressBar(stream);
  try {
    parakeet::TdtDecoderState state(manager.decoderLayerCount());
    const auto result = manager.transcribe(file, state);
    stream->end();
    bar = {};
    nlohmann::json json = result;
    json["engine"] = "parakeet";
    std::cout << json.dump(2) << "\n";
  } catch (...) {
    stream->end();
    throw;
  }
  return 0;
}

int importWhisperCheckpoint(const Arguments& arguments) {
  if (arguments.hasFlag("--into-cache") || arguments.hasFlag("--from-hub")) {
    throw UsageError("a Whisper import reads a local checkpoint folder and needs --out DIR");
  }
  const auto out = arguments.option("--out");
  if (!out) throw UsageError("import needs --out DIR");
  checkpoint_import::WhisperImportOptions options;
  try {
    options.precision =
        model_builders::parsePrecision(arguments.option("--precision").value_or("f16"));
  } catch (const std::invalid_argument& error) {
    throw UsageError(error.what());
  }
  cli::checkFolderToRead(arguments.positional());
  options.progress = [](const std::string& line) { std::cerr << line << std::endl; };
  checkpoint_import::importWhisperCheckpoint(arguments.positional(), *out, options);
  return 0;
}

int writeToneModels(const Arguments& arguments) {
  const double seconds = arguments.number("--seconds", 5, 1, 3600);
  const auto sample = arguments.option("--sample");
  if (sample) cli::checkSoundFileToWrite(*sample);
  cli::checkFolderToWrite(arguments.positional());
  const auto folder = std::filesystem::path(arguments.positional()) /
                      parakeet::folderName(parakeet::repo(AsrModelVersion::v3));
  tools::writeToneModelSet(folder);
  std::cout << "Wrote the tone model set to " << folder.string() << "\n";
  if (sample) {
    const auto pieces = tools::repeatedPieces(tools::pangramPieces(), seconds);
    tools::writeWave(*sample, tools::toneSpeech(pieces, 16000), 16000);
    std::cout << "Wrote " << *sample << ": " << pieces.size() / tools::pangramPieces().size()
              << " x \"" << tools::kPangram << "\"\n";
  }
  return 0;
}

std::filesystem::path importDestination(const Arguments& arguments) {
  const auto out = arguments.option("--out");
  if (out.has_value() == arguments.hasFlag("--into-cache")) {
    throw UsageError("import needs either --out DIR or --into-cache.");
  }
  if (!out) return AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
  cli::checkFolderToWrite(*out);
  return std::filesystem::path(*out) / parakeet::folderName(parakeet::repo(AsrModelVersion::v3));
}

// The one .nemo file of a hub repository, fetched into `folder` with the hub's own rules.
std::filesystem::path fetchCheckpoint(const std::string& repository,
                                      const std::filesystem::path& folder) {
  const hub::HubClient client({.downloadBase = folder, .endpoint = {}, .token = {}});
  const auto files = client.listFiles(repository, {"*.nemo"});
  if (files.size() != 1) {
    throw std::runtime_error("The repository " + repository + " holds " +
                             std::to_string(files.size()) + " .nemo files; one is needed");
  }
  std::cerr << "Fetching " << files.front() << " from " << repository << "\n";
  return client.snapshot(repository, {files.front()}) / files.front();
}

int importParakeetCheckpoint(const Arguments& arguments) {
  const auto precision = [&] {
    try {
      return model_builders::parsePrecision(arguments.option("--precision").value_or("f32"));
    } catch (const std::invalid_argument& e) {
      throw UsageError(e.what());
    }
  }();
  const auto destination = importDestination(arguments);
  const auto progress = [](const std::string& line) { std::cerr << line << "\n"; };
  if (!arguments.hasFlag("--from-hub")) {
    cli::checkFileToRead(arguments.positional(), "a checkpoint file");
    import::importParakeet(arguments.positional(), destination, precision, progress);
    return 0;
  }
  // The download lives beside the destination only as long as the import.
  const import::StagedFolder download(destination.parent_path() / ".hushscribe-checkpoint");
  import::importParakeet(fetchCheckpoint(arguments.positional(), download.path()), destination,
                         precision, progress);
  return 0;
}

int importCheckpoint(const Arguments& arguments) {
  const std::string engine = arguments.option("--engine").value_or("parakeet");
  if (engine == "parakeet") return importParakeetCheckpoint(arguments);
  if (engine == "whisper") return importWhisperCheckpoint(arguments);
  throw UsageError("unknown engine " + engine + " (parakeet or whisper)");
}

int serveModels(const Arguments& arguments) {
  cli::checkFolderToRead(arguments.positional());
  const int port = arguments.wholeNumber("--port", 8080, 0, 65535);
  tools::ModelServer server(arguments.positional(),
                            arguments.option("--address").value_or("127.0.0.1"), port);
  std::cout << "Serving " << arguments.positional() << " at " << server.baseURL() << std::endl;
  server.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  cli::handleInterrupts();
  // What interrupted runs left behind; the files of runs still going are locked and stay.
  parakeet::AudioSourceFactory::removeStaleStreamingFiles();
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty() || words[0] == "--help" || words[0] == "-h") {
    std::cout << kUsage;
    return words.empty() ? 2 : 0;
  }
  logging::setLevel(spdlog::level::warn);
  try {
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (words[0] == "transcribe") {
      return transcribe(
          Arguments::parse(rest, {"--models", "--workers", "--engine", "--model"}, {"--hub"}));
    }
    if (words[0] == "import") {
      return importCheckpoint(Arguments::parse(rest, {"--engine", "--out", "--precision"},
                                               {"--into-cache", "--from-hub"}));
    }
    if (words[0] == "serve-models") {
      return serveModels(Arguments::parse(rest, {"--port", "--address"}, {}));
    }
    if (words[0] == "write-tone-models") {
      return writeToneModels(Arguments::parse(rest, {"--sample", "--seconds"}, {}));
    }
    throw UsageError("unknown command " + words[0]);
  } catch (const UsageError& e) {
    std::cerr << "hushscribe-cli: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "hushscribe-cli: " << e.what() << "\n";
    return 1;
  }
}
