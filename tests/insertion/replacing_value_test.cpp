/*
 * Exercises insertByReplacingValue on fields from the InserterTest fixture. The route reads
 * AXValue and AXSelectedTextRange and splices the text over the selection in UTF-16 units. It then
 * writes AXValue and writes a caret just after the text twice; a placeholder value is replaced
 * whole instead. It returns false without writing when the range lies outside the value or either
 * attribute cannot be read. It moves no caret when the value write is refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/insertion/inserter_fixture.h"

namespace hushscribe::testing {
namespace {

using ReplacingValue = InserterTest;

TEST_F(ReplacingValue, SplicesTheTextInAndPutsTheCaretAfterItTwice) {
  struct Case {
    std::string value;
    std::optional<AXRange> selection;
    std::string text;
    std::string expected;
    // Expected caret location in UTF-16 units: the selection's start plus the text's length, e.g.
    // 6 + 5 = 11 for "there".
    std::int64_t caret;
  };
  // In the emoji case, "a" is unit 0 and the emoji units 1 and 2, so {3, 1} covers "b". The caret
  // lands at 3 + 2 = 5. "reply later" is no prompt, so "Hi " goes in at 0 and the caret sits at 3.
  const std::vector<Case> cases = {
      {"Hello world", AXRange{6, 5}, "there", "Hello there", 11},
      {"Hello world", AXRange{5, 0}, ",", "Hello, world", 6},
      {"a\xF0\x9F\x98\x80"
       "b",
       AXRange{3, 1}, "\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 5},
      // A prompt kept as the value is replaced whole, whatever the caret.
      {"Reply", AXRange{5, 0}, "Hi", "Hi", 2},
      {"Reply later", std::nullopt, "Hi", "Hi", 2},
      {"reply", AXRange{0, 0}, "Hi", "Hi", 2},
      {"reply later", AXRange{0, 0}, "Hi ", "Hi reply later", 3},
  };
  for (const auto& c : cases) {
    const auto field = tree.addField(c.value);
    // Dropping the fixture's own selection lets the nullopt case show that a prompt is replaced
    // with no caret at all.
    field->attributes.erase("AXSelectedTextRange");
    if (c.selection) field->attributes["AXSelectedTextRange"] = *c.selection;
    EXPECT_TRUE(inserter->insertByReplacingValue(c.text, {field})) << c.value;
    EXPECT_EQ(field->value(), c.expected);
    const AXAttributeValue caret = AXRange{c.caret, 0};
    // Both caret writes must carry the same collapsed range.
    EXPECT_EQ(field->writesTo("AXSelectedTextRange"), (std::vector{caret, caret})) << c.value;
  }
}

TEST_F(ReplacingValue, FailsWithoutWritingForARangeOutsideTheValue) {
  // Negative locations must fail, and so must {8, 5}, which ends at 13 past the value's 11 units.
  for (const AXRange range : {AXRange{-1, 1}, AXRange{-1, 0}, AXRange{-3, 2}, AXRange{8, 5}}) {
    const auto field = tree.addField("Hello world");
    field->attributes["AXSelectedTextRange"] = range;
    EXPECT_FALSE(inserter->insertByReplacingValue("x", {field}))
        << range.location << ", " << range.length;
    // The check fails before anything is written, so the field stays untouched.
    EXPECT_TRUE(field->writes.empty());
  }
}

TEST_F(ReplacingValue, FailsWhenValueOrCaretCannotBeRead) {
  for (const std::string unreadable : {"AXValue", "AXSelectedTextRange"}) {
    const auto field = tree.addField("Hello");
    field->unreadable.insert(unreadable);
    EXPECT_FALSE(inserter->insertByReplacingValue("x", {field})) << unreadable;
    EXPECT_TRUE(field->writes.empty());
  }
}

TEST_F(ReplacingValue, FailsWithoutMovingTheCaretWhenTheWriteIsRefused) {
  const auto field = tree.addField("Hello");
  field->refusedWrites.insert("AXValue");
  EXPECT_FALSE(inserter->insertByReplacingValue("x", {field}));
  // The value write is attempted and refused; only the caret writes must be absent.
  EXPECT_TRUE(field->writesTo("AXSelectedTextRange").empty());
}

}  // namespace
}  // namespace hushscribe::testing
