#pragma once

#include <filesystem>
#include <stdexcept>

namespace hushscribe::files {

// A temporary folder or file that cannot be made safely; path() is the one that failed.
class TemporaryFileError : public std::runtime_error {
 public:
  TemporaryFileError(const std::string& message, std::filesystem::path path)
      : std::runtime_error(message), path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The folder for this user's temporary files: $XDG_RUNTIME_DIR when it is a private folder of
// ours, else /tmp/hushscribe-<uid>, made private on first use. Throws TemporaryFileError when the
// fallback exists but is not a private folder of ours (another user may have planted it).
std::filesystem::path userTemporaryDirectory();

// The folder for this user's large temporary files, such as long recordings converted for
// transcription: <cache folder>/hushscribe/tmp on disk, made private on first use, rather than
// the runtime folder, which lives in memory and is small. Throws TemporaryFileError when it
// cannot be made or is not a private folder of ours.
std::filesystem::path userLargeTemporaryDirectory();
// Where that folder is, without making it.
std::filesystem::path userLargeTemporaryDirectoryLocation();

// Makes `folder` (mode 0700) or checks that it already is a real folder (not a link) owned by
// this user that nobody else may enter. Throws TemporaryFileError otherwise.
void ensurePrivateDirectory(const std::filesystem::path& folder);

// A file descriptor closed on destruction.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports the result: close() can be the first to see a failed write.
  // Throws std::system_error.
  void close();

 private:
  int fd_;
};

// Creates a new file readable and writable by this user only, opened for reading and writing.
// Fails (std::system_error) when anything, including a symbolic link, already exists there.
UniqueFd createExclusiveFile(const std::filesystem::path& path);

}  // namespace hushscribe::files
