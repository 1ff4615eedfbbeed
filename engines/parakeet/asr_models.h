#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "engines/parakeet/asr_model_version.h"
#include "engines/parakeet/download_utils.h"
#include "engines/parakeet/model_runtime_hook.h"

namespace hushscribe::tidewell {

using Vocabulary = std::map<int, std::string>;  // token id to token text

// The loaded model set of one version. The "directory" of every operation is the repository
// folder in the cache ("…/Tidewell/Models/parakeet-tdt-0.6b-v3").
struct AsrModels {
  CompiledModel encoder;
  CompiledModel preprocessor;
  CompiledModel decoder;
  CompiledModel joint;
  CompiledModel ctcHead;  // never loaded for v3
  ModelConfiguration configuration;
  Vocabulary vocabulary;
  AsrModelVersion version = AsrModelVersion::v3;

  using ProgressHandler = DownloadUtils::ProgressHandler;

  // Makes sure the repository folder holds every model in a loadable state and returns it;
  // `force` deletes the folder first. Loading each model once proves the download usable.
  static std::filesystem::path download(const std::optional<std::filesystem::path>& directory,
                                        bool force, AsrModelVersion version,
                                        const ProgressHandler& progress = {},
                                        const ModelLoader& loader = runtimeModelLoader());

  static AsrModels load(const std::filesystem::path& directory,
                        const std::optional<ModelConfiguration>& configuration,
                        AsrModelVersion version, const ProgressHandler& progress = {},
                        const ModelLoader& loader = runtimeModelLoader());

  // True when the four model folders and the vocabulary exist (existence only).
  static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version);

  // Reads "parakeet_vocab.json": an array of token texts, or an object from decimal id to text.
  static Vocabulary loadVocabulary(const std::filesystem::path& directory, AsrModelVersion version);

  // The folder the downloader fills for a directory: its parent + folderName.
  static std::filesystem::path repositoryFolder(const std::filesystem::path& directory,
                                                AsrModelVersion version);

  // applicationSupportDirectory() / "Tidewell" / "Models" / folderName
  static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

  static ModelConfiguration defaultConfiguration();
};

}  // namespace hushscribe::tidewell
