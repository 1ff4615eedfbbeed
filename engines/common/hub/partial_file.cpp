/*
 * Creates download temporaries beside their destination with mkostemp. Each one stays under an
 * exclusive flock from creation until it is renamed into place or removed. The sweep takes a
 * non-blocking exclusive lock before unlinking, so a file that a live PartialFile still holds
 * fails the lock and stays. After locking, the constructor checks that the name still leads to the
 * same inode, because a sweep may have unlinked it in between; it tries up to four times.
 */
#include "engines/common/hub/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "engines/common/logging.h"

namespace hushscribe::hub {
namespace {

constexpr std::string_view kMarker = ".part-";
constexpr std::size_t kUniqueCharacters = 6;  // what mkostemp puts in place of "XXXXXX"
constexpr int kCreationAttempts = 4;

// ".<name>.part-" followed by six letters or digits.
bool isPartialFileName(const std::string& name) {
  // The shortest accepted name is a dot, one name character, the six-byte marker and six unique
  // characters: 2 + 6 + 6 = 14 bytes.
  if (name.size() < 2 + kMarker.size() + kUniqueCharacters || name.front() != '.') return false;
  const std::size_t uniqueAt = name.size() - kUniqueCharacters;
  return name.compare(uniqueAt - kMarker.size(), kMarker.size(), kMarker) == 0 &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(uniqueAt), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` still leads to the file open as `fd`.
bool namesOpenFile(const std::string& path, int fd) {
  struct stat named {};
  struct stat open {};
  // lstat rather than stat, so a link placed at the path never counts as the open file.
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && sameFile(named, open);
}

void removeUnlessLocked(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses links and O_NONBLOCK keeps the open from waiting on a FIFO; the S_ISREG
  // check below then passes over anything that is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status {};
  // A failed non-blocking lock means a live download holds the file, so it is left in place.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::unlink(path.c_str()) == 0) {
    logging::logger("ModelHub")->info("Removed stale partial download {}", path.string());
  }
  ::close(fd);
}

}  // namespace

PartialFile::PartialFile(const std::filesystem::path& destination) {
  std::string name = ".";
  name.append(destination.filename().string()).append(kMarker).append("XXXXXX");
  const auto pattern = destination.parent_path() / name;
  for (int attempt = 1;; ++attempt) {
    std::string path = pattern.string();
    // mkostemp writes its chosen characters into the buffer in place, so each attempt starts from
    // a fresh copy of the pattern.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
      throw std::filesystem::filesystem_error("Could not create a temporary download file",
                                              destination,
                                              std::error_code(errno, std::generic_category()));
    }
    // A sweep may remove the file between its creation and the lock; it is ours only if its name
    // still leads to it once locked. Where the file system has no locks, sweeps take none either.
    (void)::flock(fd, LOCK_EX);
    if (namesOpenFile(path, fd)) {
      path_ = std::move(path);
      fd_ = fd;
      return;
    }
    ::close(fd);
    // After four created files have each lost their name before the lock, creation gives up with
    // no_such_file_or_directory.
    if (attempt == kCreationAttempts) {
      throw std::filesystem::filesystem_error(
          "Could not keep a temporary download file", destination,
          std::make_error_code(std::errc::no_such_file_or_directory));
    }
  }
}

PartialFile::~PartialFile() {
  // The name is removed while the lock is still held; close() releases the lock only afterwards.
  if (!kept_) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  close();
}

std::uint64_t PartialFile::size() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) {
    throw std::filesystem::filesystem_error("Could not measure a temporary download file", path_,
                                            std::error_code(errno, std::generic_category()));
  }
  return static_cast<std::uint64_t>(status.st_size);
}

void PartialFile::moveTo(const std::filesystem::path& destination) {
  // Renamed while still locked, so no sweep can come between.
  std::filesystem::rename(path_, destination);
  kept_ = true;
  close();
}

void PartialFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void removeStalePartialFiles(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator
           entry(folder, std::filesystem::directory_options::skip_permission_denied, error),
       end;
       !error && entry != end; entry.increment(error)) {
    std::error_code ignored;
    // symlink_status does not follow a link named like a partial file, and an error in it yields a
    // non-regular type, so that entry is skipped.
    if (isPartialFileName(entry->path().filename().string()) &&
        entry->symlink_status(ignored).type() == std::filesystem::file_type::regular) {
      removeUnlessLocked(entry->path());
    }
  }
}

}  // namespace hushscribe::hub
