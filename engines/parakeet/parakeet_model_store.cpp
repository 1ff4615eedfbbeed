#include "engines/parakeet/parakeet_model_store.h"

#include <utility>

namespace hushscribe::parakeet {

ParakeetModelStore::ParakeetModelStore() : ParakeetModelStore(Options{}) {}

ParakeetModelStore::ParakeetModelStore(Options options) : options_(std::move(options)) {}

std::optional<AsrModels> ParakeetModelStore::fetch(
    bool force, const AsrModels::ProgressHandler& progress) const {
  return AsrModels::downloadAndLoad(options_.repositoryFolder, force, options_.version,
                                    options_.configuration, progress, options_.sources);
}

AsrModels ParakeetModelStore::takeModels(const AsrModels::ProgressHandler& progress) {
  if (auto fetched = fetch(false, progress)) return std::move(*fetched);
  return AsrModels::load(options_.repositoryFolder, options_.configuration, options_.version,
                         progress, options_.sources);
}

void ParakeetModelStore::update(const AsrModels::ProgressHandler& progress) {
  fetch(true, progress);
}

}  // namespace hushscribe::parakeet
