#include "engines/common/hub/repository_tree.h"

#include "engines/common/hub/download_error.h"
#include "engines/common/hub/hub_requests.h"
#include "engines/common/hub/url.h"

namespace hushscribe::hub {
namespace {

class TreeWalk {
 public:
  TreeWalk(const HttpClient& client, const HubRepository& repository,
           const TreeSelection& selection, std::stop_token stop)
      : client_(client), repository_(repository), selection_(selection), stop_(std::move(stop)) {}

  void list(const std::string& folder) {
    const std::string root = "tree/" + percentEncodePath(repository_.revision);
    const std::string path = folder.empty() ? root : root + "/" + percentEncodePath(folder);
    const auto entries = requestJson(client_, repository_.apiUrl(path), repository_.access.token,
                                     path, "Rate limited while listing files", stop_);
    if (!entries.is_array()) throw HuggingFaceDownloadError::invalidResponse();
    for (const auto& entry : entries) {
      if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string() ||
          !entry.contains("type") || !entry["type"].is_string()) {
        continue;
      }
      const auto entryPath = entry["path"].get<std::string>();
      const auto type = entry["type"].get<std::string>();
      if (type == "directory") {
        // Only deeper paths, so a listing that names its own folder cannot keep us walking.
        const bool deeper = folder.empty() || entryPath.starts_with(folder + "/");
        if (deeper && selection_.descendInto(entryPath)) list(entryPath);
      } else if (type == "file" && selection_.keep(entryPath)) {
        const auto size = entry.find("size");
        files_.push_back({entryPath, size != entry.end() && size->is_number_integer()
                                         ? size->get<std::int64_t>()
                                         : -1});
      }
    }
  }

  std::vector<ListedFile> files() && { return std::move(files_); }

 private:
  const HttpClient& client_;
  const HubRepository& repository_;
  const TreeSelection& selection_;
  std::stop_token stop_;
  std::vector<ListedFile> files_;
};

}  // namespace

std::vector<ListedFile> listRepositoryTree(const HttpClient& client,
                                           const HubRepository& repository,
                                           const TreeSelection& selection, std::stop_token stop) {
  TreeWalk walk(client, repository, selection, std::move(stop));
  walk.list("");
  return std::move(walk).files();
}

}  // namespace hushscribe::hub
