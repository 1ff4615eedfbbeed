/*
 * Decodes, encodes and cleans UTF-8. utf8UnitAt checks a lead byte and narrows the allowed range
 * of the second byte by lead, which confines decoding to well-formed sequences. A failed unit's
 * length counts only the bytes that still fit, so the next unit starts at the byte that broke the
 * sequence. replaceInvalidUtf8 walks units with it, copying valid ones and writing U+FFFD in place
 * of each failed one.
 */
#include "engines/common/tokenizer/utf8.h"

namespace hushscribe::tokenizer {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

Utf8Unit utf8UnitAt(std::string_view text, std::size_t position) {
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byteAt(position);
  // ASCII is a code point by itself and always valid.
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t codePoint = 0;
  // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  // C0 and C1 are never lead bytes, nor are continuation bytes or F5 and above; all of these fail
  // as one-byte units.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    // For example, E0 followed by 9F fails at the second byte, so the unit is E0 alone with length
    // 1.
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const std::size_t at = position + i;
    const bool fits =
        at < text.size() &&
        (i == 1 ? byteAt(at) >= secondLow && byteAt(at) <= secondHigh : isContinuation(byteAt(at)));
    // i is the number of bytes that fit so far: E2 82 followed by 'A' gives an invalid unit of
    // length 2, and 'A' is read next as a character of its own.
    if (!fits) return {kReplacementCharacter, i, false};
    codePoint = (codePoint << 6) | (byteAt(at) & 0x3F);
  }
  return {codePoint, length, true};
}

// The code point is not checked, and every value from U+10000 up takes four bytes; U+FFFD, for
// example, comes out as EF BF BD.
void appendUtf8(std::string& out, char32_t codePoint) {
  const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | (codePoint >> 18));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
}

// One U+FFFD replaces each failed unit, so E2 82 41 becomes EF BF BD 41.
std::string replaceInvalidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Unit unit = utf8UnitAt(bytes, i);
    if (unit.valid) {
      out.append(bytes.substr(i, unit.length));
    } else {
      appendUtf8(out, kReplacementCharacter);
    }
    i += unit.length;
  }
  return out;
}

}  // namespace hushscribe::tokenizer
