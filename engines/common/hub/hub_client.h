#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engines/common/hub/http_client.h"

namespace hushscribe::hub {

struct SnapshotProgress {
  std::size_t completedFiles = 0;
  std::size_t totalFiles = 0;
  double fractionCompleted = 0;  // by bytes when the hub told the sizes, else by files
};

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
  std::filesystem::path snapshot(
      const std::string& repositoryId, const std::vector<std::string>& patterns,
      const std::string& revision = "main",
      const std::function<void(const SnapshotProgress&)>& progress = {}) const;

 private:
  struct ListedFile {
    std::string path;
    std::int64_t size = -1;
  };
  std::vector<ListedFile> matchingFiles(const std::string& repositoryId,
                                        const std::vector<std::string>& patterns,
                                        const std::string& revision) const;

  std::filesystem::path downloadBase_;
  std::string endpoint_;
  std::optional<std::string> token_;
  const HttpClient& http_;
};

}  // namespace hushscribe::hub
