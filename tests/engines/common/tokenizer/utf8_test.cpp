/*
 * Tests the UTF-8 helpers: replaceInvalidUtf8 must keep valid text and turn each maximal
 * ill-formed part into one U+FFFD, and appendUtf8 followed by utf8UnitAt must round-trip scalar
 * values.
 */
#include "engines/common/tokenizer/utf8.h"

#include <gtest/gtest.h>

namespace hushscribe::tokenizer {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, ReplacesEachMaximalIllFormedPartWithOneReplacementCharacter) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // Overlong, surrogate and out-of-range forms give one replacement per byte, because their lead
  // byte never starts a valid sequence with that next byte. A truncated start that is valid so far
  // gives just one.
  const std::vector<Case> cases = {
      {"valid text of every length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"truncated three-byte character", "\xE2\x82", R},
      {"truncated then ASCII", "\xE2\x82z", R + "z"},
      {"two truncated characters", "\xF0\x9F\x98\xE2\x82", R + R},
      {"overlong two-byte form", "\xC0\xAF", R + R},
      {"overlong three-byte form", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"invalid lead bytes", "\xF5\xFF\xFE", R + R + R},
      {"lone continuation bytes", "\x80\xBF", R + R},
      {"NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [name, bytes, text] : cases) {
    EXPECT_EQ(replaceInvalidUtf8(bytes), text) << name;
  }
}

TEST(Utf8, WritesAndReadsBackEveryScalarValue) {
  // Every value below U+0800 (all one- and two-byte forms) is tried, then every 37th, which still
  // reaches the three- and four-byte forms.
  for (char32_t c = 0; c <= 0x10FFFF; c += (c < 0x800 ? 1 : 37)) {
    // Surrogates are not scalar values and have no UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text;
    appendUtf8(text, c);
    const Utf8Unit unit = utf8UnitAt(text, 0);
    ASSERT_TRUE(unit.valid) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_EQ(unit.codePoint, c) << std::hex << static_cast<std::uint32_t>(c);
    // A length equal to the whole text shows that exactly the written character was read back.
    ASSERT_EQ(unit.length, text.size());
  }
}

}  // namespace
}  // namespace hushscribe::tokenizer
