#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>

#include "engines/parakeet/asr_models.h"

namespace hushscribe::parakeet {

// The Parakeet models of this machine: one repository folder in the cache, fetched from the hub
// when it is incomplete or an update is asked for, and loaded for the transcribers. The set loaded
// to prove a first download is the one handed out, so no model is loaded twice for one
// preparation. Not for use from several threads at once: the program calls it from the engine's
// one worker (ParakeetEngineWorker).
class ParakeetModelStore {
 public:
  struct Options {
    std::filesystem::path repositoryFolder = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    AsrModelVersion version = AsrModelVersion::v3;
    ModelConfiguration configuration = AsrModels::defaultConfiguration();
    // The hub and the model loader. The store's folder is the engine's cache whatever the
    // ownership says: the store fills it, and may delete it to cure or update it.
    ModelSources sources{};
  };

  ParakeetModelStore();  // the default options: the cache folder, the registry's hub
  explicit ParakeetModelStore(Options options);

  // A loaded set for a new owner: the kept one if there is one, else the folder's, fetched first
  // when it is incomplete. The store keeps nothing of what it hands out. A stop request ends a
  // fetch within about a second, with its error.
  AsrModels takeModels(const AsrModels::ProgressHandler& progress = {},
                       const std::stop_token& stop = {});

  // Deletes the folder, fetches it again and proves it by loading. The proving set is let go at
  // once: the engine may not be the selected one, and a model set costs up to gigabytes. A stop
  // request ends the fetch as in takeModels.
  void update(const AsrModels::ProgressHandler& progress = {}, const std::stop_token& stop = {});

  const std::filesystem::path& repositoryFolder() const { return options_.repositoryFolder; }

 private:
  std::optional<AsrModels> fetch(bool force, const AsrModels::ProgressHandler& progress,
                                 const std::stop_token& stop) const;

  Options options_;
};

}  // namespace hushscribe::parakeet
