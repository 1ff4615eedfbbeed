#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engines/common/hub/download_error.h"
#include "engines/common/hub/hub_repository.h"
#include "engines/parakeet/asr_model_version.h"
#include "engines/parakeet/model_runtime_hook.h"

namespace hushscribe::parakeet {

// Who filled a repository folder, and so what a failed load may do to it.
enum class FolderOwnership {
  // The engine's own cache, filled from the hub: what is missing is fetched, and a folder that
  // fails to load is deleted and fetched again once.
  engineCache,
  // A folder the user supplied: loaded as it is, never deleted nor fetched into, and a failure
  // is reported with its own cause.
  userFolder,
};

// Where a model repository's files come from and what loads its models; tests swap the hub and
// the loader. The ownership is the user's unless a caller says the folder is the engine's cache,
// so that no folder is deleted by default.
struct ModelSources {
  hub::HubAccess hub{};
  ModelLoader loader = runtimeModelLoader();
  FolderOwnership ownership = FolderOwnership::userFolder;
};

// Fetches a model repository into the local cache and loads its compiled models, curing a damaged
// cache once by deleting it and fetching it again.
class DownloadUtils {
 public:
  using HuggingFaceDownloadError = hub::HuggingFaceDownloadError;

  struct DownloadPhase {
    enum class Kind { listing, downloading, compiling };

    static DownloadPhase listing() { return {Kind::listing, 0, 0, {}}; }
    static DownloadPhase downloading(std::size_t completed, std::size_t total) {
      return {Kind::downloading, completed, total, {}};
    }
    static DownloadPhase compiling(std::string modelName) {
      return {Kind::compiling, 0, 0, std::move(modelName)};
    }

    Kind kind;
    std::size_t completedFiles = 0;  // downloading
    std::size_t totalFiles = 0;      // downloading
    std::string modelName;           // compiling
  };

  // Downloading covers the fractions 0 to 0.5, loading 0.5 to 1.0.
  struct DownloadProgress {
    double fractionCompleted = 0;
    DownloadPhase phase;
  };
  using ProgressHandler = std::function<void(const DownloadProgress&)>;

  // The first of the four model folders and the vocabulary the cache lacks (existence only);
  // nothing when it is complete. The vocabulary counts: a cache left without it (the program
  // stopped after the model folders) would fail every load.
  static std::optional<std::string> firstMissingFile(const std::filesystem::path& repositoryFolder);

  // Loads the named model folders of the repository in `repositoryFolder`. Each model gets
  // `configuration` with low precision accumulation allowed. The engine's cache is downloaded
  // first when it is incomplete, and a failed attempt deletes it and is tried once more: the
  // second attempt's result is final, and its error keeps its type and adds the first attempt's
  // cause to its description. A user's folder gets one attempt, whose error is passed on as it
  // is. A stop request ends the download with its error, and neither deletes the folder nor
  // tries again.
  static std::map<std::string, CompiledModel> loadModels(
      Repo repo, const std::vector<std::string>& modelNames,
      const std::filesystem::path& repositoryFolder, const ModelConfiguration& configuration,
      const ProgressHandler& progress = {}, const ModelSources& sources = {},
      const std::stop_token& stop = {});

  // One attempt of loadModels, without the recovery (a user's folder is not downloaded into).
  static std::map<std::string, CompiledModel> loadModelsOnce(
      Repo repo, const std::vector<std::string>& modelNames,
      const std::filesystem::path& repositoryFolder, const ModelConfiguration& configuration,
      const ProgressHandler& progress = {}, const ModelSources& sources = {},
      const std::stop_token& stop = {});

  // Fetches the files of the repository's model folders and its root-level ".json" and ".txt"
  // files into `repositoryFolder`; files already there with their listed size are kept. A stop
  // request ends the listing or the running transfer within about a second.
  static void downloadRepo(Repo repo, const std::filesystem::path& repositoryFolder,
                           const ProgressHandler& progress, const hub::HubAccess& hub = {},
                           const std::stop_token& stop = {});
};

}  // namespace hushscribe::parakeet
