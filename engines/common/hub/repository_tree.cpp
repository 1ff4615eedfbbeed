/*
 * Lists a repository's files by walking the hub's tree listings from the root with a stack of its
 * own, asking the selection which folders to enter and which files to keep. Each listing's entries
 * are pushed in reverse, so popping from the back handles them in listed order, and a folder's
 * contents come out where the folder stood. Counters for listings and entries, a path-length check
 * and a depth check enforce TreeLimits. A set of folders already queued makes sure each one is
 * listed only once.
 */
#include "engines/common/hub/repository_tree.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "engines/common/hub/download_error.h"
#include "engines/common/hub/hub_requests.h"
#include "engines/common/hub/url.h"

namespace hushscribe::hub {
namespace {

// A listed entry still to be dealt with: a folder to list, or a file to return.
struct Pending {
  std::string path;
  std::int64_t size = -1;  // of a file, -1 when the listing gave none
  bool folder = false;
};

// Counts the components of a folder path: "a/b/c" has two slashes, so its depth is 3.
std::size_t depthOf(const std::string& folder) {
  return static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/')) + 1;
}

// Depth first, with the folders still to list on a stack of our own rather than the call stack,
// so neither a deep nor a wide listing can exhaust it.
class TreeWalk {
 public:
  TreeWalk(const HttpClient& client, const HubRepository& repository,
           const TreeSelection& selection, const TreeLimits& limits, std::stop_token stop)
      : client_(client),
        repository_(repository),
        selection_(selection),
        limits_(limits),
        stop_(std::move(stop)) {}

  std::vector<ListedFile> run() {
    std::vector<ListedFile> files;
    // The empty path stands for the repository root, which list() requests as "tree/<revision>"
    // with no folder appended.
    std::vector<Pending> pending{{.path = "", .folder = true}};
    while (!pending.empty()) {
      Pending next = std::move(pending.back());
      pending.pop_back();
      if (!next.folder) {
        files.push_back({std::move(next.path), next.size});
        continue;
      }
      auto found = list(next.path);
      // Pushed in reverse, so the first listed entry ends up on top and is taken next. A listing
      // [a, b/, c] pushes c, b/, a, so b's files come out between a and c.
      std::move(found.rbegin(), found.rend(), std::back_inserter(pending));
    }
    return files;
  }

 private:
  std::vector<Pending> list(const std::string& folder) {
    const std::string root = "tree/" + percentEncodePath(repository_.revision);
    const std::string path = folder.empty() ? root : root + "/" + percentEncodePath(folder);
    // Checked before the increment, so exactly maxListings requests may be made and the next one
    // is refused.
    if (listings_ == limits_.maxListings) {
      refuse(path,
             "it takes more than " + std::to_string(limits_.maxListings) + " listing requests");
    }
    ++listings_;
    const auto entries = requestJson(client_, repository_.apiUrl(path), repository_.access.token,
                                     path, "Rate limited while listing files", stop_);
    if (!entries.is_array()) throw HuggingFaceDownloadError::invalidResponse();
    std::vector<Pending> found;
    for (const auto& entry : entries) {
      // Counted before the shape check, so malformed entries also count toward maxEntries.
      if (++entries_ > limits_.maxEntries) {
        refuse(path, "it names more than " + std::to_string(limits_.maxEntries) + " entries");
      }
      if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string() ||
          !entry.contains("type") || !entry["type"].is_string()) {
        continue;
      }
      auto entryPath = entry["path"].get<std::string>();
      if (entryPath.size() > limits_.maxPathBytes) {
        refuse(path,
               "it names a path longer than " + std::to_string(limits_.maxPathBytes) + " bytes");
      }
      const auto type = entry["type"].get<std::string>();
      if (type == "directory") {
        // Only deeper paths, so a listing that names its own folder cannot keep us walking.
        const bool deeper = folder.empty() || entryPath.starts_with(folder + "/");
        // insert fails for a folder already queued or listed, so a duplicate entry is skipped
        // instead of being listed twice.
        if (!deeper || !selection_.descendInto(entryPath) || !listed_.insert(entryPath).second) {
          continue;
        }
        if (depthOf(entryPath) > limits_.maxDepth) {
          refuse(path,
                 "it nests folders deeper than " + std::to_string(limits_.maxDepth) + " levels");
        }
        found.push_back({.path = std::move(entryPath), .folder = true});
      } else if (type == "file" && selection_.keep(entryPath)) {
        // A missing or non-integer size is stored as -1, which downloads treat as unknown.
        const auto size = entry.find("size");
        found.push_back({.path = std::move(entryPath),
                         .size = size != entry.end() && size->is_number_integer()
                                     ? size->get<std::int64_t>()
                                     : -1});
      }
    }
    return found;
  }

  [[noreturn]] static void refuse(const std::string& path, const std::string& limit) {
    throw HuggingFaceDownloadError::listingTooLarge(path, limit);
  }

  const HttpClient& client_;
  const HubRepository& repository_;
  const TreeSelection& selection_;
  const TreeLimits& limits_;
  std::stop_token stop_;
  std::size_t listings_ = 0;
  std::size_t entries_ = 0;
  std::unordered_set<std::string> listed_;  // folders listed or about to be
};

}  // namespace

std::vector<ListedFile> listRepositoryTree(const HttpClient& client,
                                           const HubRepository& repository,
                                           const TreeSelection& selection, std::stop_token stop,
                                           const TreeLimits& limits) {
  return TreeWalk(client, repository, selection, limits, std::move(stop)).run();
}

}  // namespace hushscribe::hub
