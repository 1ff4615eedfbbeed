// hushscribe-cli: transcribe sound files from the command line, write the tone model set, import
// public checkpoints and serve model repositories.
//
//   hushscribe-cli transcribe FILE [--engine parakeet] [--models DIR | --hub] [--workers N]
//       [--threads N]
//   hushscribe-cli transcribe FILE --engine whisper [--model SIZE | --models DIR] [--threads N]
//   hushscribe-cli import FILE.nemo | --from-hub REPO  --out DIR | --into-cache [--precision P]
//   hushscribe-cli import CHECKPOINT | --from-hub REPO  --engine whisper --out DIR | --into-cache
//       [--precision P]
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
#include "engines/common/logging.h"
#include "engines/parakeet/asr_manager.h"
#include "engines/parakeet/asr_models.h"
#include "engines/parakeet/audio_source_factory.h"
#include "engines/parakeet/parakeet_model_store.h"
#include "engines/whisper/sotterra.h"
#include "engines/whisper/whisper_model_store.h"
#include "tools/cli_arguments.h"
#include "tools/cli_input_checks.h"
#include "tools/import/hub_checkpoint.h"
#include "tools/import/parakeet_import.h"
#include "tools/import/staged_folder.h"
#include "tools/import/whisper_cache.h"
#include "tools/import/whisper_checkpoint_config.h"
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

// Printed alone for help (exit 0) or for no words at all (exit 2), and after the message of every
// UsageError.
constexpr const char* kUsage = R"(usage:
  hushscribe-cli transcribe FILE [--engine parakeet] [--models DIR | --hub] [--workers N]
      [--threads N]
  hushscribe-cli transcribe FILE --engine whisper [--model SIZE | --models DIR] [--threads N]
      Prints the transcript as JSON (text, confidence, duration, processingTime, tokenTimings,
      engine; Whisper adds the language it heard).
      --engine      parakeet (default) or whisper
      --models DIR  a Parakeet model folder (parakeet-tdt-0.6b-v3, or a folder holding it), or
                    with whisper a Whisper model folder (MelSpectrogram.mlmodelc and the rest)
      --hub         the cached models, downloaded from the model hub when missing (default)
      --workers N   parallel chunk workers for long Parakeet recordings (default 4)
      --threads N   threads the models compute on, 1 to 1024 (default: one per processor this
                    process may use, as its affinity mask and CPU quota allow; no more than
                    that many are ever started)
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
  hushscribe-cli import CHECKPOINT --engine whisper (--out DIR | --into-cache) [--precision P]
  hushscribe-cli import --from-hub REPO --engine whisper (--out DIR | --into-cache) [...]
      Turns a Whisper checkpoint folder (config.json, generation_config.json, tokenizer.json,
      model.safetensors or its shards with model.safetensors.index.json) into the model folder
      DIR the engine loads; DIR must not exist yet and appears only when the import is complete.
      --into-cache  the folder the program loads that size from (tiny, base, small or large-v3;
                    other sizes are refused), replacing what is there
      --from-hub    fetches the checkpoint's files from the model hub repository REPO first
                    (such as openai/whisper-small)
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
  // The clash is checked only when --models is present; --hub alone chooses what is already the
  // default.
  const auto folder = arguments.option("--models");
  if (!folder) return std::nullopt;
  if (arguments.hasFlag("--hub")) throw UsageError("--models and --hub cannot be used together.");
  cli::checkFolderToRead(*folder);
  return *folder;
}

// More than any machine this runs on has: the runtime starts no more than the process may use.
constexpr int kMostThreads = 1024;

// The --threads option: the threads the models' predictions may use, or 0 when it is absent, which
// means one per processor the process may use.
int threadsOption(const Arguments& arguments) {
  // The fallback 0 lies outside 1 to 1024, so a user cannot ask for 0, yet leaving the option out
  // stays distinguishable.
  return arguments.wholeNumber("--threads", 0, 1, kMostThreads);
}

AsrModels loadModels(const std::optional<std::filesystem::path>& folder, int threads) {
  auto configuration = AsrModels::defaultConfiguration();
  configuration.threadCount = threads;
  if (folder) {
    std::filesystem::path directory = *folder;
    // "…/models/" has an empty filename; its parent "…/models" makes the next check see the last
    // real component.
    if (!directory.has_filename()) directory = directory.parent_path();  // "…/models/"
    const auto expected = parakeet::folderName(parakeet::repo(AsrModelVersion::v3));
    // Accepts the model folder or the folder holding it: "/m" becomes "/m/<folder name>", while a
    // path already ending in that name stays as it is.
    if (directory.filename() != expected) directory /= expected;
    if (!AsrModels::modelsExist(directory, AsrModelVersion::v3)) {
      throw std::runtime_error("No Parakeet models in " + directory.string());
    }
    // The user's folder: a failure is reported with its cause, never cured by deleting it.
    return AsrModels::load(directory, configuration, AsrModelVersion::v3, {},
                           {.ownership = parakeet::FolderOwnership::userFolder});
  }
  // Without --models the store gets the same configuration, so --threads applies to the cached
  // models as well.
  return parakeet::ParakeetModelStore({.configuration = configuration}).takeModels();
}

// Draws the chunked road's progress on standard error until the stream ends.
std::jthread progressBar(const std::shared_ptr<parakeet::ProgressStream>& stream) {
  // The thread runs until next() yields nothing; the jthread joins when it is reassigned or
  // destroyed, so the stream must be ended before that.
  return std::jthread([stream] {
    try {
      while (const auto value = stream->next()) {
        // The value is read as a fraction: 0.5 fills 20 of the 40 cells and shows 50%.
        const int filled = static_cast<int>(*value * 40);
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(40 - filled, ' ').c_str(), static_cast<int>(*value * 100));
      }
    } catch (...) {
      // The transcription reports its own failure.
    }
    // Ends the bar's line so that whatever is written to standard error next starts on a fresh
    // line.
    std::fputs("\n", stderr);
  });
}

constexpr const char* kWhisperModels[] = {"tiny", "base", "small", "large-v3"};

// The Whisper engine for the command line's model: the --models folder, or the size's folder of
// the engine's repository, downloaded when missing.
whisper::SotterraConfig whisperConfig(const Arguments& arguments) {
  // Starts from the base model with prewarm off; the options below overwrite only what the command
  // line names.
  auto config = whisperEngineConfig(WhisperModelChoice::base);
  config.prewarm = false;
  // Keeps any compute options the engine's configuration already has and replaces only the thread
  // count, which stays 0 when --threads is absent.
  auto compute = config.computeOptions.value_or(whisper::ModelComputeOptions{});
  compute.threadCount = threadsOption(arguments);
  config.computeOptions = compute;
  const auto model = arguments.option("--model");
  if (const auto folder = modelsFolder(arguments)) {
    if (model) throw UsageError("--model and --models cannot be used together.");
    // A --models folder clears the named model, leaving the folder as the only source.
    config.model.reset();
    config.modelFolder = folder->string();
    return config;
  }
  if (model) {
    // Only these four exact names are accepted.
    if (std::ranges::find(kWhisperModels, *model) == std::end(kWhisperModels)) {
      throw UsageError("--model is tiny, base, small or large-v3, not \"" + *model + "\".");
    }
    config.model = *model;
  }
  return config;
}

int transcribeWithWhisper(const Arguments& arguments) {
  // Refused rather than silently ignored, since Whisper has no chunk workers.
  if (arguments.option("--workers")) throw UsageError("--workers is for the parakeet engine.");
  const auto config = whisperConfig(arguments);
  const std::filesystem::path file = arguments.positional();
  cli::checkSoundFileToRead(file);
  const audio_io::AudioFile audio(file);  // a file it cannot read is reported before a download
  whisper::Sotterra engine(config);
  const auto start = std::chrono::steady_clock::now();
  // Only transcription is timed; building the engine and loading its model happen before start.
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
  // --model is refused here, as --workers is refused for Whisper.
  if (arguments.option("--model")) throw UsageError("--model is for the whisper engine.");
  parakeet::ASRConfig config;
  // From 1 to 64 workers, 4 by default.
  config.parallelChunkConcurrency = arguments.wholeNumber("--workers", 4, 1, 64);
  const int threads = threadsOption(arguments);
  const auto models = modelsFolder(arguments);
  const std::filesystem::path file = arguments.positional();
  cli::checkSoundFileToRead(file);
  // Opened before the models are had, which may mean a download, so that a file it cannot read
  // is reported at once.
  const audio_io::AudioFile audio(file);
  parakeet::AsrManager manager(config, loadModels(models, threads));

  // Length divided by sample rate gives the duration; only recordings of more than 15 seconds get
  // a progress bar.
  const bool longRecording =
      static_cast<double>(audio.length()) / audio.processingFormat().sampleRate > 15.0;
  const auto stream = manager.transcriptionProgressStream();
  std::jthread bar;
  // Without a bar the stream is still ended below, on success and on failure alike.
  if (longRecording) bar = progressBar(stream);
  try {
    parakeet::TdtDecoderState state(manager.decoderLayerCount());
    const auto result = manager.transcribe(file, state);
    // Ended before the jthread is reset, because resetting joins the bar thread, which stops only
    // once the stream has ended.
    stream->end();
    bar = {};
    nlohmann::json json = result;
    json["engine"] = "parakeet";
    std::cout << json.dump(2) << "\n";
  } catch (...) {
    // Also ended on failure, so that the bar's destructor, which joins during unwinding, does not
    // wait forever.
    stream->end();
    throw;
  }
  return 0;
}

int writeToneModels(const Arguments& arguments) {
  // From 1 to 3600 seconds, 5 by default; fractions are allowed.
  const double seconds = arguments.number("--seconds", 5, 1, 3600);
  const auto sample = arguments.option("--sample");
  // Both paths are checked before writeToneModelSet, so a bad --sample stops the run before
  // anything is written.
  if (sample) cli::checkSoundFileToWrite(*sample);
  cli::checkFolderToWrite(arguments.positional());
  const auto folder = std::filesystem::path(arguments.positional()) /
                      parakeet::folderName(parakeet::repo(AsrModelVersion::v3));
  tools::writeToneModelSet(folder);
  std::cout << "Wrote the tone model set to " << folder.string() << "\n";
  if (sample) {
    const auto pieces = tools::repeatedPieces(tools::pangramPieces(), seconds);
    tools::writeWave(*sample, tools::toneSpeech(pieces, 16000), 16000);
    // The repetition count is the number of pieces divided by the pieces in one pangram.
    std::cout << "Wrote " << *sample << ": " << pieces.size() / tools::pangramPieces().size()
              << " x \"" << tools::kPangram << "\"\n";
  }
  return 0;
}

// Turns parsePrecision's invalid_argument into a UsageError, so a bad precision exits with 2 and
// the usage text.
model_builders::Precision precisionOption(const Arguments& arguments, const char* fallback) {
  try {
    return model_builders::parsePrecision(arguments.option("--precision").value_or(fallback));
  } catch (const std::invalid_argument& error) {
    throw UsageError(error.what());
  }
}

void reportProgress(const std::string& line) { std::cerr << line << std::endl; }

// Where a checkpoint fetched from the hub waits while it is imported: beside the place it goes,
// so that it is on the same disk, and gone when the import ends.
std::filesystem::path downloadFolderBeside(const std::filesystem::path& destination) {
  // Made absolute first so that a relative path such as "out" has a real parent: in /work it gives
  // /work/.hushscribe-checkpoint.
  return std::filesystem::absolute(destination).parent_path() / ".hushscribe-checkpoint";
}

// The --out folder, or nothing for --into-cache: an import names exactly one of the two.
std::optional<std::string> outOption(const Arguments& arguments) {
  auto out = arguments.option("--out");
  // Equal exactly when both are given or neither is, and both cases are refused.
  if (out.has_value() == arguments.hasFlag("--into-cache")) {
    throw UsageError("import needs either --out DIR or --into-cache.");
  }
  return out;
}

std::filesystem::path parakeetDestination(const Arguments& arguments) {
  const auto out = outOption(arguments);
  // With --into-cache the default cache directory is the destination and is not checked here.
  if (!out) return AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
  cli::checkFolderToWrite(*out);
  return std::filesystem::path(*out) / parakeet::folderName(parakeet::repo(AsrModelVersion::v3));
}

int importParakeetCheckpoint(const Arguments& arguments) {
  const auto precision = precisionOption(arguments, "f32");
  const auto destination = parakeetDestination(arguments);
  if (!arguments.hasFlag("--from-hub")) {
    // Only a local file is checked; with --from-hub the positional argument is a repository name.
    cli::checkFileToRead(arguments.positional(), "a checkpoint file");
    import::importParakeet(arguments.positional(), destination, precision, reportProgress);
    return 0;
  }
  // The download folder lives for this scope, and the fetched checkpoint inside it goes straight
  // to importParakeet.
  const import::StagedFolder download(downloadFolderBeside(destination));
  import::importParakeet(
      import::fetchParakeetCheckpoint(arguments.positional(), download.path(), reportProgress),
      destination, precision, reportProgress);
  return 0;
}

int importWhisperCheckpoint(const Arguments& arguments) {
  const auto out = outOption(arguments);
  // The third option is true exactly when --into-cache was chosen.
  const checkpoint_import::WhisperImportOptions options{precisionOption(arguments, "f16"),
                                                        reportProgress, !out.has_value()};
  // The cache's folder depends on the checkpoint's size, known once its configuration is read.
  const auto destinationOf = [&](const std::filesystem::path& checkpoint) {
    // --out is used as given, and the leading comment's rule is that this folder must not exist
    // yet.
    if (out) return std::filesystem::path(*out);
    const auto config = checkpoint_import::WhisperCheckpointConfig::read(checkpoint);
    return checkpoint_import::whisperCacheFolder(checkpoint_import::whisperCacheSize(config.shape));
  };
  if (!arguments.hasFlag("--from-hub")) {
    cli::checkFolderToRead(arguments.positional());
    checkpoint_import::importWhisperCheckpoint(arguments.positional(),
                                               destinationOf(arguments.positional()), options);
    return 0;
  }
  // Refused before the download rather than after it.
  if (out && std::filesystem::exists(std::filesystem::symlink_status(*out))) {
    throw std::runtime_error(*out + " already exists");
  }
  const import::StagedFolder download(
      downloadFolderBeside(out ? std::filesystem::path(*out)
                               : whisper::WhisperModelStore::defaultDownloadBase() / "models"));
  const auto checkpoint =
      import::fetchWhisperCheckpoint(arguments.positional(), download.path(), reportProgress);
  // With --into-cache the destination comes from the fetched checkpoint's configuration, so it is
  // known only after the download.
  checkpoint_import::importWhisperCheckpoint(checkpoint, destinationOf(checkpoint), options);
  return 0;
}

int importCheckpoint(const Arguments& arguments) {
  // Parakeet is the default engine, as it is for transcribe.
  const std::string engine = arguments.option("--engine").value_or("parakeet");
  if (engine == "parakeet") return importParakeetCheckpoint(arguments);
  if (engine == "whisper") return importWhisperCheckpoint(arguments);
  throw UsageError("unknown engine " + engine + " (parakeet or whisper)");
}

int serveModels(const Arguments& arguments) {
  cli::checkFolderToRead(arguments.positional());
  // From 0 to 65535; 0 is allowed and picks a free port.
  const int port = arguments.wholeNumber("--port", 8080, 0, 65535);
  tools::ModelServer server(arguments.positional(),
                            arguments.option("--address").value_or("127.0.0.1"), port);
  // std::endl flushes, so the address is shown before run() blocks.
  std::cout << "Serving " << arguments.positional() << " at " << server.baseURL() << std::endl;
  server.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Set up first, so that an interrupt at any later step is handled.
  cli::handleInterrupts();
  // What interrupted runs left behind; the files of runs still going are locked and stay.
  parakeet::AudioSourceFactory::removeStaleStreamingFiles();
  // argv[0], the program's own name, is skipped.
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty() || words[0] == "--help" || words[0] == "-h") {
    std::cout << kUsage;
    // A bare invocation is a misuse and exits with 2, while asking for help exits with 0.
    return words.empty() ? 2 : 0;
  }
  // Set after help is handled, so help output is never affected by logging.
  logging::setLevel(spdlog::level::warn);
  try {
    // The command word is dropped, so each Arguments::parse sees only that command's words.
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (words[0] == "transcribe") {
      return transcribe(Arguments::parse(
          rest, {"--models", "--workers", "--threads", "--engine", "--model"}, {"--hub"}));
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
    // An unknown command is a UsageError and exits with 2.
    throw UsageError("unknown command " + words[0]);
  } catch (const UsageError& e) {
    std::cerr << "hushscribe-cli: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "hushscribe-cli: " << e.what() << "\n";
    return 1;
  }
}
