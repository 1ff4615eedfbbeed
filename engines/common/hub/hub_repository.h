#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engines/common/hub/model_registry.h"

namespace hushscribe::hub {

// Which hub to ask and with which credentials: by default the registry's address and the token
// from the environment, both read when the value is made.
struct HubAccess {
  std::string endpoint = ModelRegistry::baseURL();
  std::optional<std::string> token = ModelRegistry::accessToken();
};

// One repository at one revision on a hub, and where its listings and files are found there.
struct HubRepository {
  std::string id{};  // "Owner/name"
  HubAccess access{};
  std::string revision = "main";

  // endpoint + "/api/models/" + id + "/" + path. Throws ModelRegistry::Error::invalidURL unless
  // that is an absolute URL with a host, as downloadUrl does.
  std::string apiUrl(const std::string& path) const;
  // endpoint + "/" + id + "/resolve/" + revision + "/" + the percent-encoded listed path.
  std::string downloadUrl(const std::string& listedPath) const;
};

// A file a repository listing names, and its size when the listing gave one.
struct ListedFile {
  std::string path;        // as the hub names it, relative to the repository root
  std::int64_t size = -1;  // -1 when the listing gave none
};

}  // namespace hushscribe::hub
