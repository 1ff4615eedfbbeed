#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace hushscribe::runtime::format {

// A problem in the bytes of a model file; the loader names the model around it.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Appends little-endian values. (Every machine we build for is little-endian, which the
// static_assert in byte_io.cpp makes sure of, so values are copied as they are in memory.)
class ByteWriter {
 public:
  template <typename T>
  void put(T value) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + sizeof(T));
    std::memcpy(bytes_.data() + at, &value, sizeof(T));
  }
  void putString(const std::string& text);
  std::vector<std::byte>& bytes() { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

// Reads little-endian values, refusing to read past the end.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  template <typename T>
  T get(const char* what) {
    need(sizeof(T), what);
    T value;
    std::memcpy(&value, bytes_.data() + position_, sizeof(T));
    position_ += sizeof(T);
    return value;
  }
  std::string getString(const char* what);
  // The next `size` bytes, as a view.
  std::span<const std::byte> getBytes(std::uint64_t size, const char* what);
  // A count of records that each take at least `minimumRecordBytes`: refused before anything is
  // allocated for them when the remaining bytes cannot hold that many.
  std::uint32_t getCount(const char* what, std::size_t minimumRecordBytes);
  bool atEnd() const { return position_ == bytes_.size(); }

 private:
  void need(std::size_t size, const char* what) const;

  std::span<const std::byte> bytes_;
  std::size_t position_ = 0;
};

}  // namespace hushscribe::runtime::format
