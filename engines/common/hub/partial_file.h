#pragma once

#include <cstdint>
#include <filesystem>

namespace hushscribe::hub {

// A download on its way to `destination`: a file created exclusively next to it, named
// ".<name>.part-XXXXXX", and held under an advisory lock (flock) for as long as it lives, so that
// another download sweeping the folder leaves it alone. Removed again unless moved into place.
class PartialFile {
 public:
  explicit PartialFile(const std::filesystem::path& destination);
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  int fd() const { return fd_; }
  std::uint64_t size() const;

  // Renames the file to `destination`, replacing what stands there, and gives up the lock.
  void moveTo(const std::filesystem::path& destination);

 private:
  void close();

  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

// Removes the partial files stopped downloads left anywhere below `folder`: regular files named
// the way PartialFile names them that no live download holds locked. Links, folders and other
// names stay; a file that cannot be removed is passed over.
void removeStalePartialFiles(const std::filesystem::path& folder);

}  // namespace hushscribe::hub
