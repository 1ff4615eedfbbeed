/*
 * Downloads listed repository files into a folder in list order. Every destination is resolved
 * first, so an unsafe path throws before the folder is created or swept. Progress is measured in
 * bytes, with unknown sizes counting as zero; the bytes of the running file are added to those of
 * the files already finished.
 */
#include "engines/common/hub/repository_download.h"

#include <algorithm>
#include <numeric>

#include "engines/common/hub/hub_requests.h"
#include "engines/common/hub/partial_file.h"
#include "engines/common/hub/repository_path.h"

namespace hushscribe::hub {
namespace {

std::uint64_t countedSize(const ListedFile& file) {
  // A listed size of -1 (unknown) adds nothing to the total.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(file.size, 0));
}

bool isPresent(const ListedFile& file, const std::filesystem::path& destination) {
  std::error_code ignored;
  // With an unknown size, any regular file at the destination is taken as present.
  return std::filesystem::is_regular_file(destination, ignored) &&
         (file.size < 0 || std::filesystem::file_size(destination, ignored) ==
                               static_cast<std::uintmax_t>(file.size));
}

}  // namespace

void downloadRepositoryFiles(const HttpClient& client, const HubRepository& repository,
                             const std::vector<ListedFile>& files,
                             const std::filesystem::path& folder,
                             const SnapshotProgressHandler& progress, const std::stop_token& stop) {
  std::vector<std::filesystem::path> destinations;
  destinations.reserve(files.size());
  for (const auto& file : files) destinations.push_back(destinationInside(folder, file.path));
  std::filesystem::create_directories(folder);
  removeStalePartialFiles(folder);

  const std::uint64_t totalBytes = std::accumulate(
      files.begin(), files.end(), std::uint64_t{0},
      [](std::uint64_t sum, const ListedFile& file) { return sum + countedSize(file); });
  const auto report = [&](std::size_t completed, std::uint64_t bytes) {
    if (!progress) return;
    // Capped: a file may turn out longer than listed before its size check fails.
    const double fraction = totalBytes > 0 ? static_cast<double>(bytes) / totalBytes
                                           : static_cast<double>(completed) / files.size();
    progress({completed, files.size(), std::min(fraction, 1.0)});
  };

  std::uint64_t finishedBytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    if (!isPresent(file, destinations[i])) {
      const ByteProgress bytes = [&](std::uint64_t received, std::uint64_t) {
        report(i, finishedBytes + received);
      };
      fetchRepositoryFile(client, repository.downloadUrl(file.path), repository.access.token,
                          file.path, file.size, folder, destinations[i],
                          progress ? bytes : ByteProgress{}, stop);
    }
    // A file skipped as present still counts its full listed size, so the fraction jumps past it
    // at once.
    finishedBytes += countedSize(file);
    report(i + 1, finishedBytes);
  }
}

}  // namespace hushscribe::hub
