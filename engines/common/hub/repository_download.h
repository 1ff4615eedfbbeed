#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include "engines/common/hub/http_client.h"
#include "engines/common/hub/hub_repository.h"

namespace hushscribe::hub {

struct SnapshotProgress {
  std::size_t completedFiles = 0;
  std::size_t totalFiles = 0;
  double fractionCompleted = 0;  // by bytes when the hub told the sizes, else by files
};
using SnapshotProgressHandler = std::function<void(const SnapshotProgress&)>;

// Fetches listed files of the repository into `folder`, keeping their relative paths. Every path
// is checked before anything is written (HuggingFaceDownloadError::unsafePath for one that would
// land outside the folder). Partial files that stopped downloads left below the folder are removed
// first (see removeStalePartialFiles). A file already there with the listed size is kept; the
// others are fetched one after the other (see fetchRepositoryFile). `progress` hears after every
// file and while the bytes of one arrive; the fraction never exceeds 1. A stop request ends the
// running transfer with HuggingFaceDownloadError::downloadFailed and leaves the files not yet
// fetched.
void downloadRepositoryFiles(const HttpClient& client, const HubRepository& repository,
                             const std::vector<ListedFile>& files,
                             const std::filesystem::path& folder,
                             const SnapshotProgressHandler& progress = {},
                             const std::stop_token& stop = {});

}  // namespace hushscribe::hub
