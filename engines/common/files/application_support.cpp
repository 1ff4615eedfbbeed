#include "engines/common/files/application_support.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace hushscribe::files {
namespace {

std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

// The XDG base folder the variable names, else its default under the home folder.
std::filesystem::path xdgDirectory(const char* variable, const std::filesystem::path& underHome) {
  // The XDG rules say a relative value is invalid and must be ignored.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return value;
  }
  return homeDirectory() / underHome;
}

}  // namespace

std::filesystem::path applicationSupportDirectory() {
  return xdgDirectory("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::filesystem::path cacheDirectory() { return xdgDirectory("XDG_CACHE_HOME", ".cache"); }

}  // namespace hushscribe::files
