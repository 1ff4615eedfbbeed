#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

namespace hushscribe::files {

// The whole content of a file mapped read-only into memory. Data used where it lies in the
// mapping costs page cache, not a private copy. The mapping stays valid after the descriptor is
// closed or the file is deleted, until this object goes away. An empty file maps to no memory at
// all (bytes() is empty).
class MappedFile {
 public:
  // Opens and maps the regular file at `path`. Throws std::system_error when it cannot be opened
  // or mapped and std::runtime_error when it is no regular file; the text names the file.
  static MappedFile open(const std::filesystem::path& path);
  // Maps the current content of `fd`; throws std::system_error.
  static MappedFile map(int fd);
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::byte> bytes() const { return {data_, size_}; }

  // Lets the kernel drop the resident pages that lie wholly inside `range`, a part of bytes():
  // for data that has been copied elsewhere. Touching them again reads them from the file.
  void releasePages(std::span<const std::byte> range) const;

 private:
  MappedFile(const std::byte* data, std::size_t size) : data_(data), size_(size) {}
  // Maps the first `size` bytes of `fd`; `failure` begins the error's text.
  static MappedFile mapDescriptor(int fd, std::size_t size, const std::string& failure);
  void unmap();

  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace hushscribe::files
