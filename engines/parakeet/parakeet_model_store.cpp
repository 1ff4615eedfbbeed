/*
 * Forwards to AsrModels with the store's options. takeModels first tries a fetch that is not
 * forced and hands out the set that fetch loaded. update forces a fetch.
 */
#include "engines/parakeet/parakeet_model_store.h"

#include <utility>

namespace hushscribe::parakeet {

ParakeetModelStore::ParakeetModelStore() : ParakeetModelStore(Options{}) {}

ParakeetModelStore::ParakeetModelStore(Options options) : options_(std::move(options)) {
  // The ownership is overwritten so that the store may delete and refill its folder, whatever the
  // caller passed.
  options_.sources.ownership = FolderOwnership::engineCache;
}

std::optional<AsrModels> ParakeetModelStore::fetch(bool force,
                                                   const AsrModels::ProgressHandler& progress,
                                                   const std::stop_token& stop) const {
  return AsrModels::downloadAndLoad(options_.repositoryFolder, force, options_.version,
                                    options_.configuration, progress, options_.sources, stop);
}

AsrModels ParakeetModelStore::takeModels(const AsrModels::ProgressHandler& progress,
                                         const std::stop_token& stop) {
  // When the fetch hands back no loaded set, the folder is loaded here instead; the caller gets
  // models or an exception.
  if (auto fetched = fetch(false, progress, stop)) return std::move(*fetched);
  return AsrModels::load(options_.repositoryFolder, options_.configuration, options_.version,
                         progress, options_.sources, stop);
}

void ParakeetModelStore::update(const AsrModels::ProgressHandler& progress,
                                const std::stop_token& stop) {
  // The set loaded by the forced fetch is discarded at once.
  fetch(true, progress, stop);
}

}  // namespace hushscribe::parakeet
