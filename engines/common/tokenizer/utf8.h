#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hushscribe::tokenizer {

// One step through UTF-8 text: a code point and its length in bytes, or, where the bytes are not
// well-formed UTF-8, the length of the maximal ill-formed subpart (at least 1), as Unicode's
// "substitution of maximal subparts" counts it.
struct Utf8Unit {
  char32_t codePoint;  // U+FFFD when not valid
  std::size_t length;
  bool valid;
};

// The unit starting at `position` (which must be inside `text`). Never reads past the end.
Utf8Unit utf8UnitAt(std::string_view text, std::size_t position);

void appendUtf8(std::string& out, char32_t codePoint);

// `bytes` with every maximal ill-formed subpart replaced by U+FFFD: always valid UTF-8.
std::string replaceInvalidUtf8(std::string_view bytes);

}  // namespace hushscribe::tokenizer
