/*
 * Lists a hub repository's files at one revision through the API's revision listing and downloads
 * those matching glob patterns into a local folder. The constructor fixes the endpoint and token
 * once, filling absent options from ModelRegistry. repository() pairs them with an id and a
 * revision, and matchingFiles fetches the listing through requestJson and filters it. listFiles
 * and snapshot are both built on matchingFiles, and snapshot hands its result to
 * downloadRepositoryFiles.
 */
#include "engines/common/hub/hub_client.h"

#include <fnmatch.h>

#include <algorithm>

#include "engines/common/hub/download_error.h"
#include "engines/common/hub/hub_requests.h"
#include "engines/common/hub/model_registry.h"
#include "engines/common/hub/repository_path.h"
#include "engines/common/hub/url.h"

namespace hushscribe::hub {
namespace {

// With flags 0, '*' also matches '/' and leading dots are not special; an empty pattern list
// matches every path.
bool matchesAny(const std::string& path, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return true;
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return ::fnmatch(pattern.c_str(), path.c_str(), 0) == 0;
  });
}

}  // namespace

HubClient::HubClient(Options options, const HttpClient& http)
    : downloadBase_(std::move(options.downloadBase)),
      access_{options.endpoint.value_or(ModelRegistry::baseURL()),
              options.token ? options.token : ModelRegistry::accessToken()},
      http_(http) {}

HubRepository HubClient::repository(const std::string& repositoryId,
                                    const std::string& revision) const {
  return {repositoryId, access_, revision};
}

std::vector<ListedFile> HubClient::matchingFiles(const HubRepository& repository,
                                                 const std::vector<std::string>& patterns) const {
  // Names the request in errors, for example "Owner/name@main".
  const std::string label = repository.id + "@" + repository.revision;
  const std::string url =
      repository.apiUrl("revision/" + percentEncodePath(repository.revision) + "?blobs=true");
  const auto info =
      requestJson(http_, url, access_.token, label, "Rate limited while listing files");
  // A listing without a siblings array is rejected as a whole, while a single malformed entry
  // below is skipped without an error.
  if (!info.is_object() || !info.contains("siblings") || !info["siblings"].is_array()) {
    throw HuggingFaceDownloadError::invalidResponse();
  }
  std::vector<ListedFile> files;
  for (const auto& sibling : info["siblings"]) {
    if (!sibling.is_object() || !sibling.contains("rfilename") ||
        !sibling["rfilename"].is_string()) {
      continue;
    }
    ListedFile file{sibling["rfilename"].get<std::string>()};
    // A missing or non-integer size leaves ListedFile's -1.
    if (sibling.contains("size") && sibling["size"].is_number_integer()) {
      file.size = sibling["size"].get<std::int64_t>();
    }
    if (matchesAny(file.path, patterns)) files.push_back(std::move(file));
  }
  return files;
}

std::vector<std::string> HubClient::listFiles(const std::string& repositoryId,
                                              const std::vector<std::string>& patterns,
                                              const std::string& revision) const {
  std::vector<std::string> paths;
  for (auto& file : matchingFiles(repository(repositoryId, revision), patterns)) {
    paths.push_back(std::move(file.path));
  }
  return paths;
}

// The folder is derived from downloadBase/"models" and the id by destinationInside.
std::filesystem::path HubClient::localRepositoryFolder(const std::string& repositoryId) const {
  return destinationInside(downloadBase_ / "models", repositoryId);
}

std::filesystem::path HubClient::snapshot(const std::string& repositoryId,
                                          const std::vector<std::string>& patterns,
                                          const std::string& revision,
                                          const SnapshotProgressHandler& progress) const {
  auto folder = localRepositoryFolder(repositoryId);
  const auto source = repository(repositoryId, revision);
  // The whole listing is fetched and filtered before any file is downloaded; the folder is
  // returned even when nothing needed fetching.
  downloadRepositoryFiles(http_, source, matchingFiles(source, patterns), folder, progress);
  return folder;
}

}  // namespace hushscribe::hub
