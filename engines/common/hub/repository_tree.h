#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "engines/common/hub/http_client.h"
#include "engines/common/hub/hub_repository.h"

namespace hushscribe::hub {

// Which parts of a repository's tree a walk visits and which files it keeps; both are asked with
// paths relative to the repository root.
struct TreeSelection {
  std::function<bool(const std::string& folder)> descendInto;
  std::function<bool(const std::string& file)> keep;
};

// Walks the repository's tree listings ("tree/<revision>" and below) from the root, descending
// into the selected folders, and returns the kept files in the order the hub listed them. Listing
// failures and stop requests raise HuggingFaceDownloadError (see requestJson); entries without a
// string "path" and "type" are passed over.
std::vector<ListedFile> listRepositoryTree(const HttpClient& client,
                                           const HubRepository& repository,
                                           const TreeSelection& selection,
                                           std::stop_token stop = {});

}  // namespace hushscribe::hub
