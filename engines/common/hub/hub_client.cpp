#include "engines/common/hub/hub_client.h"

#include <fnmatch.h>

#include <algorithm>
#include <numeric>

#include "engines/common/hub/download_error.h"
#include "engines/common/hub/hub_requests.h"
#include "engines/common/hub/model_registry.h"
#include "engines/common/hub/repository_path.h"
#include "engines/common/hub/url.h"

namespace hushscribe::hub {
namespace {

bool matchesAny(const std::string& path, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return true;
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return ::fnmatch(pattern.c_str(), path.c_str(), 0) == 0;
  });
}

}  // namespace

HubClient::HubClient(Options options, const HttpClient& http)
    : downloadBase_(std::move(options.downloadBase)),
      endpoint_(options.endpoint.value_or(ModelRegistry::baseURL())),
      token_(options.token ? options.token : ModelRegistry::accessToken()),
      http_(http) {}

std::vector<HubClient::ListedFile> HubClient::matchingFiles(
    const std::string& repositoryId, const std::vector<std::string>& patterns,
    const std::string& revision) const {
  const std::string label = repositoryId + "@" + revision;
  const std::string url = validatedURL(endpoint_ + "/api/models/" + repositoryId + "/revision/" +
                                       percentEncodePath(revision) + "?blobs=true");
  const auto info = requestJson(http_, url, token_, label, "Rate limited while listing files");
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
  for (auto& file : matchingFiles(repositoryId, patterns, revision)) {
    paths.push_back(std::move(file.path));
  }
  return paths;
}

std::filesystem::path HubClient::localRepositoryFolder(const std::string& repositoryId) const {
  return destinationInside(downloadBase_ / "models", repositoryId);
}

std::filesystem::path HubClient::snapshot(
    const std::string& repositoryId, const std::vector<std::string>& patterns,
    const std::string& revision,
    const std::function<void(const SnapshotProgress&)>& progress) const {
  const auto folder = localRepositoryFolder(repositoryId);
  const auto files = matchingFiles(repositoryId, patterns, revision);
  std::vector<std::filesystem::path> destinations;
  for (const auto& file : files) destinations.push_back(destinationInside(folder, file.path));
  std::filesystem::create_directories(folder);

  const std::uint64_t totalBytes = std::accumulate(
      files.begin(), files.end(), std::uint64_t{0}, [](std::uint64_t sum, const ListedFile& f) {
        return sum + static_cast<std::uint64_t>(std::max<std::int64_t>(f.size, 0));
      });
  std::uint64_t finishedBytes = 0;
  const auto report = [&](std::size_t completed, std::uint64_t bytes) {
    if (!progress) return;
    const double fraction = totalBytes > 0 ? static_cast<double>(bytes) / totalBytes
                                           : static_cast<double>(completed) / files.size();
    progress({completed, files.size(), std::min(fraction, 1.0)});
  };

  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    const auto& destination = destinations[i];
    std::error_code ignored;
    const bool present = std::filesystem::is_regular_file(destination, ignored) &&
                         (file.size < 0 || std::filesystem::file_size(destination, ignored) ==
                                               static_cast<std::uintmax_t>(file.size));
    if (!present) {
      const std::string url =
          validatedURL(endpoint_ + "/" + repositoryId + "/resolve/" + percentEncodePath(revision) +
                       "/" + percentEncodePath(file.path));
      const ByteProgress bytes = [&](std::uint64_t received, std::uint64_t) {
        report(i, finishedBytes + received);
      };
      fetchRepositoryFile(http_, url, token_, file.path, file.size, folder, destination,
                          progress ? bytes : ByteProgress{});
    }
    finishedBytes += static_cast<std::uint64_t>(std::max<std::int64_t>(file.size, 0));
    report(i + 1, finishedBytes);
  }
  return folder;
}

}  // namespace hushscribe::hub
