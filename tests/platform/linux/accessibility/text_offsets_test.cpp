// Offsets between the accessibility bus's Unicode scalars and the inserter's UTF-16 units.
#include "platform/linux/accessibility/text_offsets.h"

#include <gtest/gtest.h>

#include <string>

namespace hushscribe {
namespace {

// One text with a position in it, counted once in Unicode scalars and once in UTF-16 units.
struct OffsetCase {
  const char* name;
  std::string text;
  std::int64_t scalars;
  std::int64_t units;
};

// Pairs that must convert into each other in both directions.
const OffsetCase kCases[] = {
    {"ascii start", "hello", 0, 0},
    {"ascii middle", "hello", 3, 3},
    {"accented letter is one unit", "café!", 4, 4},
    {"ideographs are one unit each", "東京 x", 3, 3},
    {"outside the BMP is two units", "a🎙b", 2, 3},
    {"variation selector after it is one more", "🎙️x", 2, 3},
    {"flag is two regional indicators", "🇫🇷!", 2, 4},
    {"combining mark is a character of its own", "e\u0301t", 2, 2},
    {"at the end", "naïve café — 東京 🎙️", 18, 19},
    {"empty text", "", 0, 0},
};

TEST(TextOffsets, ScalarsAndUtf16UnitsConvertBothWays) {
  for (const OffsetCase& c : kCases) {
    EXPECT_EQ(utf16OffsetFromScalars(c.text, c.scalars), c.units) << c.name;
    EXPECT_EQ(scalarOffsetFromUtf16(c.text, c.units), c.scalars) << c.name;
  }
}

// Offsets past the end stop at the text's length: "a🎙" is 2 scalars and 3 units, so 9 becomes 3 or
// 2. The value -1 passes through unchanged both ways.
TEST(TextOffsets, OffsetsPastTheEndStopAtTheEndAndNoneStaysNone) {
  EXPECT_EQ(utf16OffsetFromScalars("a🎙", 9), 3);
  EXPECT_EQ(scalarOffsetFromUtf16("a🎙", 9), 2);
  EXPECT_EQ(utf16OffsetFromScalars("a🎙", -1), -1);
  EXPECT_EQ(scalarOffsetFromUtf16("a🎙", -1), -1);
}

// Unit 2 of "a🎙b" is the second half of the microphone's surrogate pair, so it maps to scalar 1,
// where that character starts. Unit 3 of the flag lies inside its second regional indicator, which
// is scalar 1.
TEST(TextOffsets, AUnitInsideASurrogatePairMeansTheCharacterItIsPartOf) {
  EXPECT_EQ(scalarOffsetFromUtf16("a🎙b", 2), 1);
  EXPECT_EQ(scalarOffsetFromUtf16("🇫🇷", 3), 1);
}

}  // namespace
}  // namespace hushscribe
