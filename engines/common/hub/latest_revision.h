#pragma once

#include <optional>
#include <string>

#include "engines/common/hub/http_client.h"
#include "engines/common/hub/model_registry.h"

namespace hushscribe::hub {

// The current revision hash of a hub repository: the "sha" of the hub's address + "/api/models/"
// + id. A plain request without credentials; any failure (no answer, status other than 200, a
// body that is not a JSON object with a string "sha") gives nothing.
std::optional<std::string> latestRevision(const std::string& repositoryId,
                                          const std::string& hubAddress = ModelRegistry::baseURL(),
                                          const HttpClient& client = HttpClient::shared(),
                                          std::stop_token stop = {});

}  // namespace hushscribe::hub
