#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace hushscribe::parakeet {

// Every file below the folder, relative to it, with its contents: two snapshots are equal when
// nothing below it was written or deleted.
inline std::map<std::string, std::string> folderSnapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_directory()) continue;
    // The runtime keeps the weights it packs beside a model it loads: derived, not the user's.
    if (entry.path().filename().string().starts_with(".packed-weights-")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().lexically_relative(folder).string()] = {std::istreambuf_iterator<char>(in),
                                                               {}};
  }
  return files;
}

}  // namespace hushscribe::parakeet
