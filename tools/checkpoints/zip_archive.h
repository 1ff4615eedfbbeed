#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace hushscribe::checkpoints {

// The members of a zip archive held in memory (the PyTorch checkpoint format), found through the
// central directory (zip64 included). Only stored members are supported: they are used in place.
// Every offset and size is checked against the archive; a member whose local header disagrees
// with the directory, a compressed member or a truncated archive throws CheckpointError naming
// `label` and the member.
class ZipArchive {
 public:
  struct Member {
    std::string name;
    std::span<const std::byte> bytes;
  };

  ZipArchive(std::span<const std::byte> archive, std::string label);

  const std::string& label() const { return label_; }
  const std::vector<Member>& members() const { return members_; }
  // The member named `name`, or nullptr.
  const Member* find(const std::string& name) const;

 private:
  std::string label_;
  std::vector<Member> members_;
};

}  // namespace hushscribe::checkpoints
