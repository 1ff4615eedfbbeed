#pragma once

#include <filesystem>

namespace hushscribe {

// The per-user folder for data the application keeps between runs: $XDG_DATA_HOME when it is an
// absolute path, else ~/.local/share.
std::filesystem::path applicationSupportDirectory();

}  // namespace hushscribe
