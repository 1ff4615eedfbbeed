/*
 * Builds the two filters passed to hub::listRepositoryTree: one decides which folders are walked,
 * the other which files are kept. Matching is by plain string prefix, not by glob.
 */
#include "engines/parakeet/repository_listing.h"

#include <algorithm>

#include "engines/common/hub/repository_tree.h"

namespace hushscribe::parakeet {
namespace {

bool startsWithAny(const std::string& text, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& prefix) { return text.starts_with(prefix); });
}

// A folder is walked when there are no patterns, when it lies under a pattern, or when it is an
// ancestor of one. For example, "Encoder.mlmodelc/weights" lies under "Encoder.mlmodelc/". A
// folder "a" is walked for pattern "a/b/", because the pattern starts with "a/".
bool isDescended(const std::string& folder, const std::vector<std::string>& patterns) {
  if (patterns.empty() || startsWithAny(folder, patterns)) return true;
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return pattern.starts_with(folder + "/"); });
}

bool isKept(const std::string& file, const std::vector<std::string>& patterns) {
  // Files ending in ".json" or ".txt" are kept wherever the walk reaches them, even outside every
  // pattern.
  return startsWithAny(file, patterns) || file.ends_with(".json") || file.ends_with(".txt");
}

}  // namespace

std::vector<hub::ListedFile> listRepositoryFiles(const hub::HttpClient& client,
                                                 const hub::HubRepository& repository,
                                                 const std::vector<std::string>& patterns,
                                                 std::stop_token stop) {
  return hub::listRepositoryTree(
      client, repository,
      {[&](const std::string& folder) { return isDescended(folder, patterns); },
       [&](const std::string& file) { return isKept(file, patterns); }},
      std::move(stop));
}

}  // namespace hushscribe::parakeet
