#include "engines/parakeet/repository_listing.h"

#include <algorithm>

#include "engines/common/hub/download_error.h"
#include "engines/common/hub/hub_requests.h"
#include "engines/common/hub/model_registry.h"
#include "engines/common/hub/url.h"

namespace hushscribe::tidewell {
namespace {

bool startsWithAny(const std::string& text, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& prefix) { return text.starts_with(prefix); });
}

bool isDescended(const std::string& directory, const std::vector<std::string>& patterns) {
  if (patterns.empty() || startsWithAny(directory, patterns)) return true;
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return pattern.starts_with(directory + "/");
  });
}

bool isKept(const std::string& file, const std::vector<std::string>& patterns) {
  return startsWithAny(file, patterns) || file.ends_with(".json") || file.ends_with(".txt");
}

class TreeWalk {
 public:
  TreeWalk(const hub::HttpClient& client, Repo repo, const std::vector<std::string>& patterns)
      : client_(client),
        repositoryId_(remotePath(repo)),
        patterns_(patterns),
        token_(hub::ModelRegistry::accessToken()) {}

  void list(const std::string& directory) {
    const std::string path =
        directory.empty() ? "tree/main" : "tree/main/" + hub::percentEncodePath(directory);
    const auto entries =
        hub::requestJson(client_, hub::ModelRegistry::apiModels(repositoryId_, path), token_, path,
                         "Rate limited while listing files");
    if (!entries.is_array()) throw hub::HuggingFaceDownloadError::invalidResponse();
    for (const auto& entry : entries) {
      if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string() ||
          !entry.contains("type") || !entry["type"].is_string()) {
        continue;
      }
      const auto entryPath = entry["path"].get<std::string>();
      const auto type = entry["type"].get<std::string>();
      if (type == "directory") {
        // Only deeper paths, so a listing that names its own folder cannot keep us walking.
        const bool deeper = directory.empty() || entryPath.starts_with(directory + "/");
        if (deeper && isDescended(entryPath, patterns_)) list(entryPath);
      } else if (type == "file" && isKept(entryPath, patterns_)) {
        const auto size = entry.find("size");
        files_.push_back({entryPath, size != entry.end() && size->is_number_integer()
                                         ? size->get<std::int64_t>()
                                         : -1});
      }
    }
  }

  std::vector<RepositoryFile> files() && { return std::move(files_); }

 private:
  const hub::HttpClient& client_;
  std::string repositoryId_;
  const std::vector<std::string>& patterns_;
  std::optional<std::string> token_;
  std::vector<RepositoryFile> files_;
};

}  // namespace

std::vector<RepositoryFile> listRepositoryFiles(const hub::HttpClient& client, Repo repo,
                                                const std::vector<std::string>& patterns) {
  TreeWalk walk(client, repo, patterns);
  walk.list("");
  return std::move(walk).files();
}

}  // namespace hushscribe::tidewell
