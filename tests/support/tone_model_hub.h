#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engines/parakeet/parakeet_model_store.h"
#include "tests/support/hub_server.h"
#include "tests/support/temporary_folder.h"
#include "tools/tone_model_set.h"

namespace hushscribe::testing {

// A loopback hub serving the tone model set as the Parakeet repository, and an empty cache folder
// for a model store of it.
class ToneModelHub {
 public:
  static constexpr const char* kRepository = "Brinefold/parakeet-tdt-0.6b-v3-coreml";

  // `vocabularyEdits` replace the texts of some pieces in the served vocabulary.
  explicit ToneModelHub(const std::map<std::string, std::string>& vocabularyEdits = {}) {
    tools::writeToneModelSet(models.path());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(models.path())) {
      if (entry.is_directory()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string content{std::istreambuf_iterator<char>(in), {}};
      if (entry.path().filename() == "parakeet_vocab.json") {
        for (const auto& [from, to] : vocabularyEdits) {
          const auto at = content.find("\"" + from + "\"");
          if (at != std::string::npos) content.replace(at, from.size() + 2, "\"" + to + "\"");
        }
      }
      hub.addFile(kRepository, entry.path().lexically_relative(models.path()).string(),
                  std::move(content));
    }
  }

  std::filesystem::path cacheFolder() const { return cache.path() / "parakeet-tdt-0.6b-v3"; }

  // A store that fills cacheFolder() from this hub, without a token, loading through `loader`.
  parakeet::ParakeetModelStore::Options storeOptions(
      parakeet::ModelLoader loader = parakeet::runtimeModelLoader()) const {
    return {.repositoryFolder = cacheFolder(),
            .sources = {.hub = {hub.baseURL(), std::nullopt}, .loader = std::move(loader)}};
  }

  TemporaryFolder models;
  TemporaryFolder cache;
  HubServer hub;
};

}  // namespace hushscribe::testing
