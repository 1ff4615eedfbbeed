/*
 * Implements the bounds-checked reader: each typed read goes through take, which checks the bytes
 * remaining before moving the position, and readLittleEndian then builds the value from the bytes
 * taken. Every failure throws CheckpointError prefixed with the cursor's label.
 */
#include "tools/checkpoints/byte_cursor.h"

#include "tools/checkpoints/checkpoint_error.h"

namespace hushscribe::checkpoints {

std::uint64_t readLittleEndian(std::span<const std::byte> bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Byte i is shifted by 8*i, so bytes 0x34, 0x12 with count 2 give 0x1234; callers keep count
    // at most 8 and no larger than the span.
    value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  }
  return value;
}

void ByteCursor::fail(const std::string& problem) const {
  throw CheckpointError(label_ + ": " + problem);
}

void ByteCursor::seek(std::size_t position, std::string_view what) {
  // Seeking exactly to the size is allowed and leaves the cursor at its end.
  if (position > bytes_.size()) {
    fail(std::string(what) + " at offset " + std::to_string(position) + " lies beyond the end (" +
         std::to_string(bytes_.size()) + " bytes)");
  }
  position_ = position;
}

std::span<const std::byte> ByteCursor::take(std::size_t count, std::string_view what) {
  // Comparing with remaining() avoids adding count to the position; on failure the position is
  // left unchanged.
  if (count > remaining()) {
    fail("truncated: " + std::string(what) + " needs " + std::to_string(count) +
         " bytes at offset " + std::to_string(position_) + ", " + std::to_string(remaining()) +
         " remain");
  }
  const auto part = bytes_.subspan(position_, count);
  position_ += count;
  return part;
}

std::string ByteCursor::text(std::size_t count, std::string_view what) {
  const auto part = take(count, what);
  // The bytes are copied as they are, so the string may hold NUL characters.
  return {reinterpret_cast<const char*>(part.data()), part.size()};
}

std::uint64_t ByteCursor::littleEndian(std::size_t count, std::string_view what) {
  return readLittleEndian(take(count, what), count);
}

std::uint8_t ByteCursor::u8(std::string_view what) {
  // Exactly one byte is taken, so narrowing the result loses nothing; the same holds for the wider
  // reads below.
  return static_cast<std::uint8_t>(littleEndian(1, what));
}
std::uint16_t ByteCursor::u16(std::string_view what) {
  return static_cast<std::uint16_t>(littleEndian(2, what));
}
std::uint32_t ByteCursor::u32(std::string_view what) {
  return static_cast<std::uint32_t>(littleEndian(4, what));
}
std::uint64_t ByteCursor::u64(std::string_view what) { return littleEndian(8, what); }

}  // namespace hushscribe::checkpoints
