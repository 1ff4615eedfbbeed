#include "engines/common/files/live_temporary_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

namespace hushscribe::files {
namespace {

struct LiveFiles {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
};

// Never destroyed: a file may outlive the static objects of a process that is exiting.
LiveFiles& liveFiles() {
  static auto* files = new LiveFiles;
  return *files;
}

void lockExclusively(int fd, const std::filesystem::path& path) {
  // Waits only while a sweep looks at the new file: it holds the lock for no longer than an unlink.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "Could not lock " + path.string());
    }
  }
}

bool isUnlinked(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && info.st_nlink == 0;
}

}  // namespace

LiveTemporaryFile::LiveTemporaryFile(std::filesystem::path path) : path_(std::move(path)) {
  // Made, locked and listed as one step, so that an interrupt never finds it unlisted.
  LiveFiles& live = liveFiles();
  std::lock_guard lock(live.mutex);
  // Another process's sweep may take the name between its creation and the lock; the file then
  // has no name left, and making it again under the same name is safe.
  do {
    fd_ = createExclusiveFile(path_);
    try {
      lockExclusively(fd_.get(), path_);
    } catch (...) {
      ::unlink(path_.c_str());
      throw;
    }
  } while (isUnlinked(fd_.get()));
  live.paths.insert(path_);
}

LiveTemporaryFile::LiveTemporaryFile(LiveTemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

LiveTemporaryFile::~LiveTemporaryFile() { remove(); }

void LiveTemporaryFile::remove() {
  if (path_.empty()) return;
  LiveFiles& live = liveFiles();
  std::lock_guard lock(live.mutex);
  ::unlink(path_.c_str());
  live.paths.erase(path_);
  path_.clear();
}

void removeLiveTemporaryFilesAndExit(int status) {
  LiveFiles& live = liveFiles();
  // Held to the end, so that no file is made or listed after this look at the list.
  live.mutex.lock();
  for (const auto& path : live.paths) ::unlink(path.c_str());
  ::_exit(status);
}

void removeStaleTemporaryFiles(const std::filesystem::path& folder,
                               const std::function<bool(const std::string& name)>& isOurs) {
  std::error_code failure;
  for (std::filesystem::directory_iterator entry(folder, failure), end; !failure && entry != end;
       entry.increment(failure)) {
    const std::filesystem::path& path = entry->path();
    if (!isOurs(path.filename().string())) continue;
    // Neither follows a link nor waits on a pipe that has taken one of our names.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // A live file's owner holds its lock; the lock is kept here while the name goes.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
  }
}

}  // namespace hushscribe::files
