#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/common/files/mapped_file.h"

namespace hushscribe::checkpoints {

// The regular files of a tar archive (POSIX ustar, GNU long names, pax paths), gzip-compressed or
// not, read in place from a mapping. Member names lose a leading "./". Every header's checksum and
// every member's extent are checked; a damaged or truncated archive throws CheckpointError naming
// the file.
class TarArchive {
 public:
  struct Member {
    std::string name;
    std::span<const std::byte> bytes;
  };

  // A compressed archive is inflated into an unnamed file of `scratchFolder` first.
  static TarArchive open(const std::filesystem::path& path,
                         const std::filesystem::path& scratchFolder);

  const std::string& label() const { return label_; }
  const std::vector<Member>& members() const { return members_; }
  // The member named exactly `name`, or the only one whose name ends with "/" + `name` or
  // equals it; nothing when there is none.
  const Member* find(const std::string& name) const;
  // The members whose file name (after the last '/') ends with `suffix`.
  std::vector<const Member*> endingWith(const std::string& suffix) const;

 private:
  TarArchive(std::string label, files::MappedFile file);
  void readMembers();

  std::string label_;
  files::MappedFile file_;
  std::vector<Member> members_;
};

}  // namespace hushscribe::checkpoints
