/*
 * Maps a whole regular file read-only and private, unmaps it on destruction, and lets callers
 * return page-aligned stretches of it to the kernel. The descriptor is closed as soon as the
 * mapping exists, because the mapping stays valid without it. Each failure path closes the
 * descriptor before throwing.
 */
#include "engines/runtime/format/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engines/runtime/format/byte_io.h"

namespace hushscribe::runtime::format {

MappedFile::MappedFile(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    throw FormatError("cannot open " + path.filename().string() + ": " + std::strerror(errno));
  }
  struct stat status {};
  // Only regular files are accepted, because their st_size is the length to map.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    throw FormatError(path.filename().string() + " is not a regular file");
  }
  size_ = static_cast<std::size_t>(status.st_size);
  // An empty file is left unmapped because mmap refuses a zero length; bytes() is then an empty
  // span with a null pointer.
  if (size_ > 0) {
    void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (mapping == MAP_FAILED) {
      // errno is saved before close, which may overwrite it.
      const int error = errno;
      ::close(descriptor);
      throw FormatError("cannot map " + path.filename().string() + ": " + std::strerror(error));
    }
    data_ = static_cast<std::byte*>(mapping);
  }
  ::close(descriptor);
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

void MappedFile::releasePages(std::span<const std::byte> range) const {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // begin rounds up and end rounds down to page boundaries, so only pages wholly inside the range
  // are released. With 4096-byte pages, a range from address 100 to 9000 releases only 4096 to
  // 8192.
  const auto begin = (reinterpret_cast<std::uintptr_t>(range.data()) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(range.data()) + range.size()) / page * page;
  // Advice only: a refusal leaves the pages where they are, which is still correct.
  if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace hushscribe::runtime::format
