#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engines/common/hub/model_registry.h"
#include "tests/support/hub_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"
#include "tools/tone_model_set.h"

namespace hushscribe::testing {

// A loopback hub serving the tone model set as the Parakeet repository, and an empty
// application-support folder for the model cache.
class ToneModelHub {
 public:
  static constexpr const char* kRepository = "Brinefold/parakeet-tdt-0.6b-v3-coreml";

  // `vocabularyEdits` replace the texts of some pieces in the served vocabulary.
  explicit ToneModelHub(const std::map<std::string, std::string>& vocabularyEdits = {})
      : environment{{"XDG_DATA_HOME", dataHome.path().c_str()}} {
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
    hub::ModelRegistry::setBaseURL(hub.baseURL());
  }
  ~ToneModelHub() { hub::ModelRegistry::setBaseURL(std::nullopt); }

  std::filesystem::path cacheFolder() const {
    return dataHome.path() / "Tidewell" / "Models" / "parakeet-tdt-0.6b-v3";
  }

  TemporaryFolder models;
  TemporaryFolder dataHome;
  ScopedEnvironment environment;
  HubServer hub;
};

}  // namespace hushscribe::testing
