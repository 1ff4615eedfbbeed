#include "platform/linux/accessibility/text_offsets.h"

#include <cstddef>

namespace hushscribe {
namespace {

// The length in bytes of the UTF-8 sequence that starts with `lead`; a stray continuation byte or
// an invalid lead counts as a character of its own, as the toolkits that replace it do.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Walks the text one scalar at a time and calls `step(utf16Width)` for each until it returns false.
template <typename Step>
void forEachScalar(std::string_view utf8, Step step) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t length = sequenceLength(static_cast<unsigned char>(utf8[i]));
    if (!step(length == 4 ? 2 : 1)) return;
    i += length;
  }
}

}  // namespace

std::int64_t utf16OffsetFromScalars(std::string_view utf8, std::int64_t scalars) {
  if (scalars < 0) return scalars;
  std::int64_t units = 0;
  std::int64_t seen = 0;
  forEachScalar(utf8, [&](int width) {
    if (seen == scalars) return false;
    ++seen;
    units += width;
    return true;
  });
  return units;
}

std::int64_t scalarOffsetFromUtf16(std::string_view utf8, std::int64_t units) {
  if (units < 0) return units;
  std::int64_t scalars = 0;
  std::int64_t passed = 0;
  forEachScalar(utf8, [&](int width) {
    if (passed + width > units) return false;
    passed += width;
    ++scalars;
    return true;
  });
  return scalars;
}

}  // namespace hushscribe
