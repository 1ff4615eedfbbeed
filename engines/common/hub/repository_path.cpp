/*
 * Maps a hub-listed path to a location under a root and checks it twice. The first check is
 * lexical, on the normalized path. The second uses weakly_canonical, so links already on disk
 * cannot lead outside the root.
 */
#include "engines/common/hub/repository_path.h"

#include <algorithm>

#include "engines/common/hub/download_error.h"

namespace hushscribe::hub {
namespace {

bool hasUnsafeComponent(const std::filesystem::path& relative) {
  return std::any_of(relative.begin(), relative.end(),
                     [](const std::filesystem::path& part) { return part == ".."; });
}

// "a/b/" and "a/b" are the same folder, but not to lexically_relative.
std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& folder) {
  return folder.has_filename() ? folder : folder.parent_path();
}

bool liesBelow(const std::filesystem::path& candidate, const std::filesystem::path& root) {
  const auto relative = candidate.lexically_relative(withoutTrailingSeparator(root));
  // An empty result, or one starting with ".", means the candidate is the root itself; one
  // starting with ".." means it lies outside. For root "/m" and candidate "/m/a/b" the result is
  // "a/b", which is accepted.
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

}  // namespace

std::filesystem::path destinationInside(const std::filesystem::path& root,
                                        const std::string& listedPath) {
  const std::filesystem::path relative(listedPath);
  // A NUL byte is refused, since system calls would cut the path short at it.
  if (listedPath.empty() || listedPath.find('\0') != std::string::npos || relative.is_absolute() ||
      hasUnsafeComponent(relative)) {
    throw HuggingFaceDownloadError::unsafePath(listedPath);
  }
  auto destination = (root / relative).lexically_normal();
  // "weights/", "a/." and "./" name a folder; a file stored there would first have to remove it.
  if (!destination.has_filename()) throw HuggingFaceDownloadError::folderPath(listedPath);
  const auto resolvedRoot = std::filesystem::weakly_canonical(root);
  if (!liesBelow(destination, root.lexically_normal()) ||
      !liesBelow(std::filesystem::weakly_canonical(destination), resolvedRoot)) {
    throw HuggingFaceDownloadError::unsafePath(listedPath);
  }
  return destination;
}

}  // namespace hushscribe::hub
