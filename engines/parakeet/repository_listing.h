#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "engines/common/hub/http_client.h"
#include "engines/common/hub/hub_repository.h"

namespace hushscribe::parakeet {

// The files of a model repository the cache needs: folders matching a pattern
// ("Encoder.mlmodelc/") are descended, and kept are the files under a pattern plus every ".json"
// and ".txt" file seen on the way (the root-level vocabulary and configuration). Without patterns
// everything is walked. A stop request ends the listing (see hub::listRepositoryTree).
std::vector<hub::ListedFile> listRepositoryFiles(const hub::HttpClient& client,
                                                 const hub::HubRepository& repository,
                                                 const std::vector<std::string>& patterns,
                                                 std::stop_token stop = {});

}  // namespace hushscribe::parakeet
