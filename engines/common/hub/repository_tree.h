#pragma once

#include <cstddef>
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

// How far a walk goes before it takes the listing for a hostile or broken one. A model repository
// stays far below each: a handful of levels, a few hundred entries and listings, short paths.
struct TreeLimits {
  std::size_t maxDepth = 32;         // path components of a folder
  std::size_t maxEntries = 100'000;  // entries of all listings together
  std::size_t maxListings = 4'096;   // listing requests
  std::size_t maxPathBytes = 1'024;  // of one listed path
};

// Walks the repository's tree listings ("tree/<revision>" and below) from the root, descending
// into the selected folders (each once), and returns the kept files in the order the hub listed
// them, a folder's files where the folder was listed. Listing failures and stop requests raise
// HuggingFaceDownloadError (see requestJson), and so does passing one of `limits`
// (listingTooLarge); entries without a string "path" and "type" are passed over.
std::vector<ListedFile> listRepositoryTree(const HttpClient& client,
                                           const HubRepository& repository,
                                           const TreeSelection& selection,
                                           std::stop_token stop = {},
                                           const TreeLimits& limits = {});

}  // namespace hushscribe::hub
