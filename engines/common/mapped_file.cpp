/*
 * Owns a read-only shared mapping of a file descriptor's whole content; map() takes the size from
 * fstat, and the destructor and move assignment release it through unmap(), which leaves the
 * object empty.
 */
#include "engines/common/mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace hushscribe::files {

MappedFile MappedFile::map(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
  const auto size = static_cast<std::size_t>(info.st_size);
  // mmap refuses a zero length, so an empty file gives the empty object instead of a mapping.
  if (size == 0) return MappedFile();
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
  return MappedFile(static_cast<const std::uint8_t*>(address), size);
}

MappedFile::~MappedFile() { unmap(); }

// The source is left empty so that its destructor does not unmap the same memory again.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void MappedFile::unmap() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace hushscribe::files
