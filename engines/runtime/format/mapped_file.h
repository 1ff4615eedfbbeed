#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace hushscribe::runtime::format {

// A whole file mapped read-only into memory. Weights are used where they lie in the mapping,
// so a large model costs page cache, not a private copy.
class MappedFile {
 public:
  // Throws FormatError when the file cannot be opened or mapped.
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::byte> bytes() const { return {data_, size_}; }

  // Lets the kernel drop the resident pages that lie wholly inside `range`, a part of bytes():
  // for data that has been copied elsewhere. Touching them again reads them from the file.
  void releasePages(std::span<const std::byte> range) const;

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace hushscribe::runtime::format
