/*
 * Maps a file read-only with mmap and owns the mapping, unmapping it on destruction or
 * move-assignment. open() and map() both read the size with fstat and pass it to mapDescriptor(),
 * which returns an empty object for size zero without calling mmap. A moved-from object holds null
 * and zero, so its destructor does nothing.
 */
#include "engines/common/files/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "engines/common/files/temporary_files.h"

namespace hushscribe::files {

MappedFile MappedFile::open(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // Without O_NONBLOCK, opening a FIFO waits for a writer: what is no regular file is refused
  // below, after an open that returns at once whatever the path names.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0)
    throw std::system_error(errno, std::generic_category(), "cannot open " + name);
  struct stat info {};
  // An fstat failure and a non-regular type both end in the same runtime_error.
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw std::runtime_error(name + " is not a regular file");
  }
  // The descriptor closes when this returns, and the mapping made from it stays valid.
  return mapDescriptor(file.get(), static_cast<std::size_t>(info.st_size), "cannot map " + name);
}

MappedFile MappedFile::map(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
  return mapDescriptor(fd, static_cast<std::size_t>(info.st_size), "mmap");
}

MappedFile MappedFile::mapDescriptor(int fd, std::size_t size, const std::string& failure) {
  // mmap refuses a length of zero, so an empty file is never mapped.
  if (size == 0) return MappedFile();
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (address == MAP_FAILED) throw std::system_error(errno, std::generic_category(), failure);
  return MappedFile(static_cast<const std::byte*>(address), size);
}

MappedFile::~MappedFile() { unmap(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this guard, self-assignment would unmap first and then take null from itself, losing
  // the mapping.
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void MappedFile::releasePages(std::span<const std::byte> range) const {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // begin rounds up and end rounds down to page boundaries, so only pages wholly inside the range
  // are released. With 4096-byte pages, a range at address 5000 of length 10000 gives begin 8192
  // and end 12288: one page.
  const auto begin = (reinterpret_cast<std::uintptr_t>(range.data()) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(range.data()) + range.size()) / page * page;
  // Advice only: a refusal leaves the pages where they are, which is still correct.
  if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void MappedFile::unmap() {
  // Unmaps with the size recorded at mapping time.
  if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace hushscribe::files
