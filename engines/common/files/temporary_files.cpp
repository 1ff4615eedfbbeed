/*
 * Finds and prepares per-user folders for temporary files and creates files in them.
 * privateDirectoryProblem() inspects a folder with lstat, so a symbolic link fails as "is not a
 * folder". ensurePrivateDirectory() creates a folder with mode 0700 and then runs that check,
 * whether or not the folder already existed. userTemporaryDirectory() uses XDG_RUNTIME_DIR only
 * when it passes the check. userLargeTemporaryDirectory() creates the cache path's parents before
 * making the last level private.
 */
#include "engines/common/files/temporary_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "engines/common/files/application_support.h"

namespace hushscribe::files {
namespace {

// Null when the folder is fine, else why not.
const char* privateDirectoryProblem(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return "cannot be inspected";
  if (!S_ISDIR(info.st_mode)) return "is not a folder";
  if (info.st_uid != ::geteuid()) return "belongs to another user";
  // Any group or other permission bit fails: mode 0750 is refused, 0700 passes.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return "is open to other users";
  return nullptr;
}

}  // namespace

void ensurePrivateDirectory(const std::filesystem::path& folder) {
  // EEXIST is not an error here, because the check below decides whether the existing entry is
  // acceptable; it also catches a mode narrowed by the umask.
  if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    throw TemporaryFileError(
        "Could not create " + folder.string() + ": " + std::generic_category().message(errno),
        folder);
  }
  if (const char* problem = privateDirectoryProblem(folder)) {
    throw TemporaryFileError("The temporary folder " + folder.string() + " " + problem, folder);
  }
}

std::filesystem::path userTemporaryDirectory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    std::filesystem::path folder(runtime);
    // A relative or unfit runtime folder is passed over silently in favour of the fallback.
    if (folder.is_absolute() && privateDirectoryProblem(folder) == nullptr) return folder;
  }
  std::filesystem::path fallback =
      std::filesystem::path("/tmp") / ("hushscribe-" + std::to_string(::geteuid()));
  ensurePrivateDirectory(fallback);
  return fallback;
}

std::filesystem::path userLargeTemporaryDirectoryLocation() {
  return cacheDirectory() / "hushscribe" / "tmp";
}

std::filesystem::path userLargeTemporaryDirectory() {
  std::filesystem::path folder = userLargeTemporaryDirectoryLocation();
  std::error_code failure;
  // Parents are made with default permissions; only the final tmp level is checked for privacy.
  std::filesystem::create_directories(folder.parent_path(), failure);
  if (failure) {
    throw TemporaryFileError(
        "Could not create " + folder.parent_path().string() + ": " + failure.message(),
        folder.parent_path());
  }
  ensurePrivateDirectory(folder);
  return folder;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

void UniqueFd::close() {
  if (fd_ < 0) return;
  // The descriptor is released before closing, so fd_ is already -1 if close fails and throws, and
  // the destructor will not close it again.
  if (::close(release()) != 0) throw std::system_error(errno, std::generic_category(), "close");
}

UniqueFd createExclusiveFile(const std::filesystem::path& path) {
  // O_CREAT with O_EXCL fails when anything exists at the path, O_NOFOLLOW refuses a final link,
  // and the mode is owner read and write only.
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "Could not create " + path.string());
  }
  return UniqueFd(fd);
}

}  // namespace hushscribe::files
