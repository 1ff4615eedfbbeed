#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engines/common/hub/hub_client.h"
#include "engines/common/hub/repository_download.h"
#include "engines/whisper/model_support.h"

namespace hushscribe::whisper {

// Where the engine's models are: a folder the caller names, or one size's folder of a hub
// repository, downloaded below the download base. Owns the resolved model folder. Not for use
// from several threads at once: the engine calls it from its one caller.
class WhisperModelStore {
 public:
  static constexpr const char* kDefaultRepository = "Corvanta/sotterra-coreml";
  static constexpr const char* kDefaultConfigName = "config.json";

  struct Options {
    std::optional<std::filesystem::path> downloadBase{};  // absent: defaultDownloadBase()
    std::string repository = kDefaultRepository;
    std::optional<std::string> token{};     // absent: the environment's
    std::optional<std::string> endpoint{};  // absent: the hub the environment names
    bool useBackgroundDownloadSession = false;
  };

  explicit WhisperModelStore(Options options);

  // applicationSupportDirectory() / "Sotterra"
  static std::filesystem::path defaultDownloadBase();

  // Resolves the model folder: the given one, else (when downloading is allowed) the folder of
  // `model` downloaded from the repository, else, without a model name, that of this device's
  // recommended model. Without either nothing happens. A failing download throws
  // WhisperError::modelsUnavailable("Model not found. …\nError: " + the failure).
  void setUp(const std::optional<std::string>& model,
             const std::optional<std::filesystem::path>& modelFolder, bool download,
             const std::string& remoteConfigName = kDefaultConfigName);

  const std::optional<std::filesystem::path>& modelFolder() const { return modelFolder_; }

  // Downloads the repository's one folder named like `variant` ("*large-v3/*", or among several
  // "*openai*large-v3/*") and returns its local path. A complete folder already in the local copy
  // (the three models and the tokenizer, as an import into the cache writes it) is used as it is,
  // without asking the hub. Throws WhisperError::modelsUnavailable when neither pattern names
  // exactly one folder, and the hub client's errors.
  std::filesystem::path download(const std::string& variant,
                                 const hub::SnapshotProgressHandler& progress = {}) const;

  // The repository's support table ("config.json"), or the built-in one when the repository
  // has none or it cannot be read.
  ModelSupportConfig fetchModelSupportConfig(
      const std::string& remoteConfigName = kDefaultConfigName) const;
  // The models the table recommends for this machine.
  ModelSupport recommendedRemoteModels(
      const std::string& remoteConfigName = kDefaultConfigName) const;

  // A hub client with the store's endpoint and token, downloading below `downloadBase`.
  hub::HubClient hubClient(const std::filesystem::path& downloadBase) const;
  std::filesystem::path downloadBase() const;
  const Options& options() const { return options_; }

 private:
  // The distinct first path components of the repository's files matching the pattern.
  std::vector<std::string> folderNamesMatching(const hub::HubClient& client,
                                               const std::string& pattern) const;
  // The local copy's one folder named like `variant` when it holds everything the engine loads.
  std::optional<std::filesystem::path> completeLocalFolder(const hub::HubClient& client,
                                                           const std::string& variant) const;

  Options options_;
  std::optional<std::filesystem::path> modelFolder_;
};

}  // namespace hushscribe::whisper
