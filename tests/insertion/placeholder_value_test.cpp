/*
 * Checks isPlaceholderValue against a FakeTree field whose AXPlaceholderValue is set only when a
 * case gives one. A value counts as a placeholder in three cases, once blanks, invisible
 * characters and control characters are dropped. The first is when it equals a known prompt in any
 * case. The second is when it begins with one in the prompt's own case. The third is when it
 * matches the field's own placeholder in the same way. A blank own placeholder counts as none, and
 * a value with nothing visible is never a placeholder.
 */
#include "insertion/placeholder_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/insertion/fake_ax_tree.h"

namespace hushscribe::testing {
namespace {

TEST(PlaceholderValue, MatchesTheKnownPromptsAndTheFieldsOwn) {
  struct Case {
    std::string value;
    // Left empty, the field gets no AXPlaceholderValue at all; set, it becomes the field's own
    // prompt.
    std::optional<std::string> ownPlaceholder;
    bool placeholder;
  };
  // "REPLY TO CLAUDE" passes while "reply later" fails, so only a whole value is compared without
  // regard to case.
  const std::vector<Case> cases = {
      {"Reply", std::nullopt, true},
      {"Reply later", std::nullopt, true},
      {"reply", std::nullopt, true},
      {"REPLY TO CLAUDE", std::nullopt, true},
      {"Ask for follow-up changes", std::nullopt, true},
      // Beginning with a prompt is case-sensitive; only whole values match in any case.
      {"reply later", std::nullopt, false},
      {"Replying", std::nullopt, true},
      {"Hello", std::nullopt, false},
      {" \n Reply\t\r\n", std::nullopt, true},
      {"\xE2\x80\x8BRe\x07ply\xEF\xBB\xBF", std::nullopt, true},
      {"Search mail", std::string("Search mail"), true},
      {"search MAIL", std::string("Search mail"), true},
      {"Search mail now", std::string("Search mail"), true},
      {"\xC3\x89"
       "crire ici",
       std::string("\xC3\xA9"
                   "crire ici"),
       true},
      {"Write here", std::string("Search mail"), false},
      // A field whose own placeholder is blank has none.
      {"Hello", std::string(" \xE2\x80\x8C "), false},
  };
  for (const auto& c : cases) {
    // A fresh tree per case keeps one case's placeholder from reaching the next.
    FakeTree tree;
    const auto field = tree.add();
    if (c.ownPlaceholder) field->attributes["AXPlaceholderValue"] = *c.ownPlaceholder;
    EXPECT_EQ(isPlaceholderValue(c.value, *field), c.placeholder) << c.value;
  }
}

TEST(PlaceholderValue, BlankOrInvisibleValuesAreNeverAPlaceholder) {
  FakeTree tree;
  const auto field = tree.add();
  // Even a field whose own placeholder is made of the same invisible characters.
  field->attributes["AXPlaceholderValue"] = std::string("\xE2\x80\x8B");
  // Empty, whitespace, invisible and control characters each must give false.
  for (const std::string value : {"", "   ", "\n\t\r", "\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D",
                                  "\xEF\xBB\xBF \x01\x1F", "\xC2\x85\xC2\xA0"}) {
    EXPECT_FALSE(isPlaceholderValue(value, *field)) << value;
  }
}

}  // namespace
}  // namespace hushscribe::testing
