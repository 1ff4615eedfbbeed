#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "engines/parakeet/asr_model_version.h"
#include "engines/parakeet/download_utils.h"
#include "engines/parakeet/model_runtime_hook.h"

namespace hushscribe::parakeet {

using Vocabulary = std::map<int, std::string>;  // token id to token text

// The loaded model set of one version. The "directory" of every operation is the repository
// folder itself ("…/Tidewell/Models/parakeet-tdt-0.6b-v3" in the cache).
struct AsrModels {
  CompiledModel encoder;
  CompiledModel preprocessor;
  CompiledModel decoder;
  CompiledModel joint;
  ModelConfiguration configuration;
  Vocabulary vocabulary;
  AsrModelVersion version = AsrModelVersion::v3;

  using ProgressHandler = DownloadUtils::ProgressHandler;

  // Makes sure the repository folder (default: defaultCacheDirectory) holds every model in a
  // loadable state and returns it; `force` deletes the folder first. Loading each model once, with
  // the default configuration, proves the download usable. The folder must be the engine's cache
  // (sources.ownership; the default folder always is), else AsrModelsError::downloadFailed and
  // nothing is touched. A stop
  // request ends the download (see DownloadUtils::loadModels); so it does in downloadAndLoad and
  // load.
  static std::filesystem::path download(const std::optional<std::filesystem::path>& directory,
                                        bool force, AsrModelVersion version,
                                        const ProgressHandler& progress = {},
                                        const ModelSources& sources = {},
                                        const std::stop_token& stop = {});

  // What download does, keeping what it loaded: the whole set, loaded with `configuration`, when
  // the folder had to be fetched; nothing (and nothing loaded) when it was complete already.
  static std::optional<AsrModels> downloadAndLoad(const std::filesystem::path& directory,
                                                  bool force, AsrModelVersion version,
                                                  const ModelConfiguration& configuration,
                                                  const ProgressHandler& progress = {},
                                                  const ModelSources& sources = {},
                                                  const std::stop_token& stop = {});

  // The preprocessor runs on the CPU only, the other models on the configuration's units; every
  // other setting of the configuration reaches each model as given. The engine's cache is fetched
  // and cured as DownloadUtils::loadModels does; a user's folder (the default ownership) is only
  // read.
  static AsrModels load(const std::filesystem::path& directory,
                        const std::optional<ModelConfiguration>& configuration,
                        AsrModelVersion version, const ProgressHandler& progress = {},
                        const ModelSources& sources = {}, const std::stop_token& stop = {});

  // True when the four model folders and the vocabulary exist (existence only).
  static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version);

  // Reads "parakeet_vocab.json": an array of token texts, or an object from decimal id to text.
  static Vocabulary loadVocabulary(const std::filesystem::path& directory, AsrModelVersion version);

  // applicationSupportDirectory() / "Tidewell" / "Models" / folderName
  static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

  static ModelConfiguration defaultConfiguration();
};

}  // namespace hushscribe::parakeet
