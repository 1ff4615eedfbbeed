#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "engines/common/files/temporary_files.h"

namespace hushscribe::files {

// A temporary file that shows it is in use. It holds an advisory lock (flock) for as long as it
// lives, so that a sweep by this or any other process leaves it alone, and it is on this
// process's list of live files, so that a program that is interrupted can take it along. The
// file is deleted by remove(), or at the latest when this object goes away.
class LiveTemporaryFile {
 public:
  // Creates the file as createExclusiveFile() does, locks it and lists it. Throws
  // std::system_error.
  explicit LiveTemporaryFile(std::filesystem::path path);
  ~LiveTemporaryFile();
  LiveTemporaryFile(LiveTemporaryFile&& other) noexcept;
  LiveTemporaryFile& operator=(LiveTemporaryFile&&) = delete;
  LiveTemporaryFile(const LiveTemporaryFile&) = delete;
  LiveTemporaryFile& operator=(const LiveTemporaryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Open for reading and writing until this object goes away, also after remove().
  int fd() const { return fd_.get(); }
  // Deletes the file and takes it off the list; a second call does nothing. The descriptor and
  // its lock stay, so what was mapped from it stays readable.
  void remove();

 private:
  std::filesystem::path path_;  // empty once removed or moved from
  UniqueFd fd_;
};

// Deletes this process's live temporary files and ends the process at once with `status`, as
// _exit() does: nothing else is flushed or destroyed. No new live file can appear in between.
// For a program that is being interrupted; call it from an ordinary thread, not a signal handler.
[[noreturn]] void removeLiveTemporaryFilesAndExit(int status);

// Deletes the regular files directly in `folder` whose names `isOurs` accepts and that no process
// holds locked: what runs that ended without cleaning up left behind. Anything else there stays,
// and a file that cannot be looked at or deleted is passed over.
void removeStaleTemporaryFiles(const std::filesystem::path& folder,
                               const std::function<bool(const std::string& name)>& isOurs);

}  // namespace hushscribe::files
