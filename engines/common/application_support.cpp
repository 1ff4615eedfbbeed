#include "engines/common/application_support.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace hushscribe {
namespace {

std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

}  // namespace

std::filesystem::path applicationSupportDirectory() {
  // The XDG rules say a relative value is invalid and must be ignored.
  if (const char* dataHome = std::getenv("XDG_DATA_HOME");
      dataHome != nullptr && dataHome[0] == '/') {
    return dataHome;
  }
  return homeDirectory() / ".local" / "share";
}

}  // namespace hushscribe
