#pragma once

#include <cstddef>
#include <cstdint>

namespace hushscribe::files {

// The whole content of an open file mapped read-only into memory. The mapping stays valid after
// the descriptor is closed or the file is deleted, until this object goes away. An empty file
// maps to no memory at all (data() is null, size() is 0).
class MappedFile {
 public:
  // Maps the current content of `fd`; throws std::system_error.
  static MappedFile map(int fd);
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void unmap();

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace hushscribe::files
