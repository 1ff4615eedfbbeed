/*
 * Implements the non-template parts of the little-endian writer and reader: length-prefixed
 * strings and bounded reads. The reader keeps one position into a borrowed span. Each read
 * compares the bytes it needs with the bytes left and throws FormatError naming the field, so a
 * truncated record is reported instead of read past the end.
 */
#include "engines/runtime/format/byte_io.h"

#include <bit>

namespace hushscribe::runtime::format {

// Values are copied as they lie in memory, so a big-endian build would misread every number; it
// fails to compile instead.
static_assert(std::endian::native == std::endian::little,
              "model files are little-endian and read by copying");

namespace {
constexpr std::uint32_t kMaximumStringLength = 4096;
}

void ByteWriter::putString(const std::string& text) {
  put(static_cast<std::uint32_t>(text.size()));
  const std::size_t at = bytes_.size();
  bytes_.resize(at + text.size());
  if (!text.empty()) std::memcpy(bytes_.data() + at, text.data(), text.size());
}

std::span<const std::byte> ByteReader::getBytes(std::uint64_t size, const char* what) {
  // Comparing against the bytes left, rather than computing position_ + size, keeps a huge 64-bit
  // size from wrapping around.
  if (size > bytes_.size() - position_) {
    throw FormatError("the graph ends inside " + std::string(what));
  }
  const auto view = bytes_.subspan(position_, static_cast<std::size_t>(size));
  position_ += static_cast<std::size_t>(size);
  return view;
}

std::string ByteReader::getString(const char* what) {
  const auto length = get<std::uint32_t>(what);
  // The cap keeps a damaged length from becoming a large string allocation.
  if (length > kMaximumStringLength) {
    throw FormatError(std::string(what) + " is " + std::to_string(length) + " bytes long");
  }
  need(length, what);
  std::string text(reinterpret_cast<const char*>(bytes_.data() + position_), length);
  position_ += length;
  return text;
}

std::uint32_t ByteReader::getCount(const char* what, std::size_t minimumRecordBytes) {
  const auto count = get<std::uint32_t>(what);
  // Example: with 100 bytes left and minimumRecordBytes 15, at most 6 records fit, so a count of 7
  // is refused before the caller resizes a vector to it.
  if (count > (bytes_.size() - position_) / minimumRecordBytes) {
    throw FormatError(std::string(what) + " (" + std::to_string(count) +
                      ") does not fit in the graph");
  }
  return count;
}

void ByteReader::need(std::size_t size, const char* what) const {
  if (size > bytes_.size() - position_) {
    throw FormatError("the graph ends inside " + std::string(what));
  }
}

}  // namespace hushscribe::runtime::format
