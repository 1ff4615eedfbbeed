#pragma once

#include <filesystem>

namespace hushscribe::files {

// The per-user folder for data the application keeps between runs: $XDG_DATA_HOME when it is an
// absolute path, else ~/.local/share.
std::filesystem::path applicationSupportDirectory();

// The per-user folder for data that may be thrown away: $XDG_CACHE_HOME when it is an absolute
// path, else ~/.cache.
std::filesystem::path cacheDirectory();

}  // namespace hushscribe::files
