/*
 * Drives insertByTyping on focused fake fields and inspects the strokes the fixture's keyboard
 * records. Each Unicode scalar becomes one stroke of its UTF-16 units, sent to the field's process
 * id, or to 0 when that id is unknown. Before typing, the route focuses the field if another
 * element holds the focus. It selects a placeholder value so the strokes replace it; otherwise it
 * needs a readable caret. An existing selection is typed over without being rewritten, and typing
 * stops at the first stroke that is not delivered.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/insertion/inserter_fixture.h"

namespace hushscribe::testing {
namespace {

using Typing = InserterTest;

TEST_F(Typing, TypesEachScalarAsItsUtf16UnitsToTheFieldsProcess) {
  struct Case {
    std::string text;
    // One entry per scalar: a letter with a combining accent gives two strokes, and a flag gives
    // its two regional indicators.
    std::vector<std::u16string> strokes;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"Hi", {u"H", u"i"}},
      {"\xF0\x9F\x98\x80", {u"\U0001F600"}},
      {"e\xCC\x81", {u"e", u"\u0301"}},
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", {u"\U0001F1E9", u"\U0001F1EA"}},
  };
  for (const auto& c : cases) {
    // The keyboard is shared by all cases, so its record is cleared before each.
    keyboard.characters.clear();
    const auto field = tree.addField("Hello ");
    tree.focus(field);
    EXPECT_TRUE(inserter->insertByTyping(c.text, {field})) << c.text;
    std::vector<std::pair<std::u16string, pid_t>> expected;
    // Every stroke must carry 4242 as its process id.
    for (const auto& stroke : c.strokes) expected.emplace_back(stroke, 4242);
    EXPECT_EQ(keyboard.characters, expected) << c.text;
    EXPECT_EQ(field->value(), "Hello " + c.text);
  }
}

TEST_F(Typing, FocusesTheFieldFirstWhenItLostTheFocus) {
  const auto field = tree.addField("");
  // Another element holds the focus, so the first call must write AXFocused true exactly once.
  tree.focus(tree.add());
  ASSERT_TRUE(inserter->insertByTyping("Hi", {field}));
  EXPECT_EQ(field->writesTo("AXFocused"), std::vector<AXAttributeValue>{true});
  EXPECT_EQ(field->value(), "Hi");

  ASSERT_TRUE(inserter->insertByTyping("!", {field}));
  // The second call finds the field already focused and must not ask again.
  EXPECT_EQ(field->writesTo("AXFocused").size(), 1u) << "already focused";
}

TEST_F(Typing, TypesOverASelection) {
  const auto field = tree.addField("Hello world");
  field->attributes["AXSelectedTextRange"] = AXRange{6, 5};
  tree.focus(field);
  ASSERT_TRUE(inserter->insertByTyping("there", {field}));
  EXPECT_EQ(field->value(), "Hello there");
  EXPECT_TRUE(field->writesTo("AXSelectedTextRange").empty());
}

TEST_F(Typing, SelectsAPlaceholderValueToTypeOverIt) {
  for (const std::string prompt : {"Reply", "Reply later", "reply"}) {
    const auto field = tree.addField(prompt);
    tree.focus(field);
    ASSERT_TRUE(inserter->insertByTyping("Hi", {field})) << prompt;
    // The written selection spans the whole prompt, e.g. {0, 5} for "Reply" and {0, 11} for "Reply
    // later".
    const AXAttributeValue wholePrompt = AXRange{0, static_cast<std::int64_t>(prompt.size())};
    EXPECT_EQ(field->writesTo("AXSelectedTextRange"), std::vector{wholePrompt});
    EXPECT_EQ(field->value(), "Hi");
  }
  // "reply later" is not a prompt, since it only begins with one in another case, so nothing is
  // selected and the text lands after the value.
  const auto field = tree.addField("reply later");
  tree.focus(field);
  ASSERT_TRUE(inserter->insertByTyping(" Hi", {field}));
  EXPECT_EQ(field->value(), "reply later Hi");
}

TEST_F(Typing, NeedsACaretUnlessAPlaceholderWasSelected) {
  const auto field = tree.addField("Hello");
  // Without a readable caret, the route gives up before any key is sent.
  field->unreadable.insert("AXSelectedTextRange");
  tree.focus(field);
  EXPECT_FALSE(inserter->insertByTyping("Hi", {field}));
  EXPECT_TRUE(keyboard.characters.empty());

  const auto prompt = tree.addField("Reply");
  prompt->unreadable.insert("AXSelectedTextRange");
  tree.focus(prompt);
  // A prompt is selected instead, so the caret need not be read.
  EXPECT_TRUE(inserter->insertByTyping("Hi", {prompt}));
  EXPECT_EQ(keyboard.typedText(), "Hi");
}

TEST_F(Typing, TypesToTheWholeDesktopWhenTheProcessIsUnknown) {
  const auto field = tree.addField("");
  // With no process id, the stroke must carry 0.
  field->processId.reset();
  tree.focus(field);
  ASSERT_TRUE(inserter->insertByTyping("A", {field}));
  EXPECT_EQ(keyboard.characters, (std::vector<std::pair<std::u16string, pid_t>>{{u"A", 0}}));
}

TEST_F(Typing, StopsAtTheFirstStrokeThatFails) {
  const auto field = tree.addField("");
  // AXValue is unreadable, so the keyboard's result alone decides: after 2 delivered characters
  // typing stops with "He" and reports failure.
  field->unreadable.insert("AXValue");
  keyboard.charactersDelivered = 2;
  tree.focus(field);
  EXPECT_FALSE(inserter->insertByTyping("Hello", {field}));
  EXPECT_EQ(keyboard.typedText(), "He");
}

}  // namespace
}  // namespace hushscribe::testing
