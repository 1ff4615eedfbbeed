#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engines/common/hub/http_client.h"
#include "engines/common/hub/hub_repository.h"
#include "engines/common/hub/repository_download.h"

namespace hushscribe::hub {

// Lists and fetches the files of a hub repository selected by glob patterns ("*small/*"; '*'
// also crosses '/'). Copies live under downloadBase/"models"/<repository id>.
class HubClient {
 public:
  struct Options {
    std::filesystem::path downloadBase;
    std::optional<std::string> endpoint;  // absent: ModelRegistry::baseURL()
    std::optional<std::string> token;     // absent: ModelRegistry::accessToken()
  };

  explicit HubClient(Options options, const HttpClient& http = HttpClient::shared());

  // The repository's file paths at `revision` that match any pattern (every file without any).
  std::vector<std::string> listFiles(const std::string& repositoryId,
                                     const std::vector<std::string>& patterns,
                                     const std::string& revision = "main") const;

  std::filesystem::path localRepositoryFolder(const std::string& repositoryId) const;

  // Downloads the matching files that are not already present with the listed size and returns
  // the local repository folder. Nothing is written when any listed path is unsafe.
  std::filesystem::path snapshot(const std::string& repositoryId,
                                 const std::vector<std::string>& patterns,
                                 const std::string& revision = "main",
                                 const SnapshotProgressHandler& progress = {}) const;

 private:
  HubRepository repository(const std::string& repositoryId, const std::string& revision) const;
  std::vector<ListedFile> matchingFiles(const HubRepository& repository,
                                        const std::vector<std::string>& patterns) const;

  std::filesystem::path downloadBase_;
  HubAccess access_;
  const HttpClient& http_;
};

}  // namespace hushscribe::hub
