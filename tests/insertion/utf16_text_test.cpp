/*
 * Tests the UTF-16 helpers. utf16Length counts a UTF-8 string in UTF-16 code units, and
 * utf16Scalars splits it into one UTF-16 string per Unicode scalar. replaceRange splices text over
 * an AXRange given in those units and yields nullopt when the range is not inside the value.
 * showsReplacement tells whether an after value is exactly the before value with the text in place
 * of one contiguous stretch.
 */
#include "insertion/utf16_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hushscribe {
namespace {

TEST(Utf16Text, CountsAndSplitsScalarsInUtf16Units) {
  struct Case {
    std::string text;
    // Counted in UTF-16 units, neither bytes nor scalars: a four-byte scalar counts 2.
    std::int64_t length;
    std::vector<std::u16string> scalars;
  };
  const std::vector<Case> cases = {
      {"", 0, {}},
      {"abc", 3, {u"a", u"b", u"c"}},
      {"\xC3\xA9", 1, {u"\u00E9"}},
      // Outside the Basic Multilingual Plane: one scalar, two units.
      {"\xF0\x9F\x98\x80", 2, {u"\U0001F600"}},
      // A base letter and a combining accent stay two scalars.
      {"e\xCC\x81", 2, {u"e", u"\u0301"}},
      // A flag is two regional indicators.
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 4, {u"\U0001F1E9", u"\U0001F1EA"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16Length(c.text), c.length) << c.text;
    EXPECT_EQ(utf16Scalars(c.text), c.scalars) << c.text;
  }
}

TEST(Utf16Text, ReplacesARangeOnlyWhenItLiesInsideTheValue) {
  struct Case {
    std::string value;
    AXRange range;
    std::string text;
    // nullopt for a negative location or length, or a range whose end passes the value's length,
    // e.g. {8, 5} ends at 13 while "Hello world" has 11 units.
    std::optional<std::string> expected;
  };
  // Ranges from 0 up to the value's length are valid: {11, 0} sits at the end and appends. {1, 2}
  // spans both units of the emoji, so "x" replaces it whole.
  const std::vector<Case> cases = {
      {"Hello world", {6, 5}, "there", "Hello there"},
      {"Hello world", {5, 0}, ",", "Hello, world"},
      {"Hello world", {11, 0}, "!", "Hello world!"},
      {"", {0, 0}, "Hi", "Hi"},
      // The emoji takes units 1 and 2, so "b" is at 3.
      {"a\xF0\x9F\x98\x80"
       "b",
       {3, 1},
       "c",
       "a\xF0\x9F\x98\x80"
       "c"},
      {"a\xF0\x9F\x98\x80"
       "b",
       {1, 2},
       "x",
       "axb"},
      {"Hello world", {-1, 0}, "x", std::nullopt},
      {"Hello world", {-3, 2}, "x", std::nullopt},
      {"Hello world", {8, 5}, "x", std::nullopt},
      {"Hello world", {12, 0}, "x", std::nullopt},
      {"Hello world", {2, -1}, "x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replaceRange(c.value, c.range, c.text), c.expected)
        << c.value << " (" << c.range.location << ", " << c.range.length << ")";
  }
}

TEST(Utf16Text, ShowsReplacementOnlyWhenTheTextTookTheSpotOfOneStretch) {
  struct Case {
    std::string before;
    std::string after;
    std::string text;
    // Whether after counts as before with the text in place of one stretch.
    bool shown;
  };
  // "Reply" to "Hi" counts because the whole value is the stretch replaced. "ab" to "abab" counts
  // as the text put in at an empty stretch, and an empty text with an unchanged value counts too.
  const std::vector<Case> cases = {
      {"Hello world", "Hello there", "there", true},
      {"Hello world", "Hello, world", ",", true},
      {"Reply", "Hi", "Hi", true},
      {"ab", "abab", "ab", true},
      {"Hello", "Hello", "", true},
      {"", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      // Nothing arrived.
      {"Hello ", "Hello ", "world", false},
      // Only part of it arrived.
      {"Hello ", "Hello wor", "world", false},
      // It arrived, but something else changed too.
      {"Hello ", "Hello world!", "world", false},
      {"Hello ", "hello world", "world", false},
      // It arrived twice.
      {"Hello ", "Hello worldworld", "world", false},
  };
  for (const auto& c : cases) {
    // The message names all three strings so a failing row can be found.
    EXPECT_EQ(showsReplacement(c.before, c.after, c.text), c.shown)
        << "'" << c.before << "' -> '" << c.after << "' with '" << c.text << "'";
  }
}

}  // namespace
}  // namespace hushscribe
