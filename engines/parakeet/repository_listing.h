#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engines/common/hub/http_client.h"
#include "engines/parakeet/asr_model_version.h"

namespace hushscribe::tidewell {

struct RepositoryFile {
  std::string path;        // as the hub names it, relative to the repository root
  std::int64_t size = -1;  // -1 when the listing gave none
};

// Walks the repository tree on the hub: directories matching a pattern ("Encoder.mlmodelc/") are
// descended, and kept are the files under a pattern plus every ".json" and ".txt" file seen on
// the way (the root-level vocabulary and configuration). Without patterns everything is walked.
std::vector<RepositoryFile> listRepositoryFiles(const hub::HttpClient& client, Repo repo,
                                                const std::vector<std::string>& patterns);

}  // namespace hushscribe::tidewell
