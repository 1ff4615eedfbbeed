#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hushscribe::checkpoints {

// Reads little-endian numbers and byte runs from a span, never past its end: a read that would
// go beyond it throws CheckpointError naming `label` and what was being read.
class ByteCursor {
 public:
  ByteCursor(std::span<const std::byte> bytes, std::string label)
      : bytes_(bytes), label_(std::move(label)) {}

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size() - position_; }
  bool atEnd() const { return position_ == bytes_.size(); }
  void seek(std::size_t position, std::string_view what);

  std::uint8_t u8(std::string_view what);
  std::uint16_t u16(std::string_view what);
  std::uint32_t u32(std::string_view what);
  std::uint64_t u64(std::string_view what);
  std::span<const std::byte> take(std::size_t count, std::string_view what);
  std::string text(std::size_t count, std::string_view what);

  [[noreturn]] void fail(const std::string& problem) const;

 private:
  std::uint64_t littleEndian(std::size_t count, std::string_view what);

  std::span<const std::byte> bytes_;
  std::string label_;
  std::size_t position_ = 0;
};

// The unsigned little-endian number in the first `count` (at most 8) bytes.
std::uint64_t readLittleEndian(std::span<const std::byte> bytes, std::size_t count);

}  // namespace hushscribe::checkpoints
