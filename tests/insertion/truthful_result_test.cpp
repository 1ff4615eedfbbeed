#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "tests/insertion/inserter_fixture.h"

namespace hushscribe::testing {
namespace {

// Routes that report success count only when the field shows the text, where it can be read.
class TruthfulResult : public InserterTest {
 protected:
  void SetUp() override { tree.focus(field); }

  std::shared_ptr<FakeElement> field = tree.addField("Hello ");
};

TEST_F(TruthfulResult, KeystrokesThatGoNowhereLeaveItToTheNextRoute) {
  keyboard.reachesField = false;
  EXPECT_TRUE(insertThroughRoutes("world", field));
  EXPECT_EQ(keyboard.typedText(), "world");
  EXPECT_EQ(field->value(), "Hello world");
  EXPECT_EQ(field->writesTo("AXValue").size(), 1u);
  EXPECT_TRUE(keyboard.pastes.empty());
}

TEST_F(TruthfulResult, AFieldThatAcceptsEverythingAndChangesNothingGetsEveryRouteOnce) {
  keyboard.reachesField = false;
  field->ignoredWrites.insert("AXValue");
  EXPECT_FALSE(insertThroughRoutes("world", field));
  EXPECT_EQ(keyboard.typedText(), "world");
  EXPECT_EQ(field->writesTo("AXValue").size(), 1u);
  EXPECT_EQ(keyboard.pastes.size(), 1u);
  EXPECT_EQ(field->value(), "Hello ");
}

TEST_F(TruthfulResult, AFieldChangedHalfwayIsNeverGivenTheTextAgain) {
  keyboard.charactersDelivered = 3;
  EXPECT_FALSE(insertThroughRoutes("world", field));
  EXPECT_EQ(field->value(), "Hello wor");
  EXPECT_TRUE(field->writesTo("AXValue").empty());
  EXPECT_TRUE(keyboard.pastes.empty());
  EXPECT_TRUE(pasteboard.calls.empty());

  // The next dictation starts afresh, even with the same words.
  keyboard.charactersDelivered.reset();
  EXPECT_TRUE(insertThroughRoutes("world", field));
  EXPECT_EQ(field->value(), "Hello worworld");
}

// On a busy machine the last keys of a long text land well after the last was sent: as long as
// they keep landing, the typing is waited for rather than called failed (which would let them
// arrive in the next dictation's field).
TEST_F(TruthfulResult, KeysStillArrivingAreWaitedForWhileTheFieldKeepsChanging) {
  keyboard.keysPerWait = 2;
  const std::string text = "a long dictation, typed slowly";
  EXPECT_TRUE(inserter->insertByTyping(text, {field}));
  EXPECT_EQ(field->value(), "Hello " + text);
  EXPECT_TRUE(field->writesTo("AXValue").empty());
}

TEST_F(TruthfulResult, AFieldThatShowsSomethingElseStopsTheInsertion) {
  keyboard.reachesField = false;
  field->showWrittenValue = [](const std::string& value) {
    return QString::fromStdString(value).toUpper().toStdString();
  };
  EXPECT_FALSE(insertThroughRoutes("world", field));
  EXPECT_EQ(field->value(), "HELLO WORLD");
  EXPECT_TRUE(keyboard.pastes.empty());
  EXPECT_TRUE(pasteboard.calls.empty());
}

// The user moved to another field of the same window, and the field cannot take the focus back
// (refusing the request, or accepting it and keeping the focus where it was): keystrokes would
// land in the other field, so only the accessibility write may put the text in.
TEST_F(TruthfulResult, KeystrokesAreNotSentWhileAnotherFieldKeepsTheFocus) {
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "focus refused" : "focus request without effect");
    const auto target = tree.addField("Hello ");
    const auto other = tree.addField("elsewhere ");
    tree.focus(other);
    (refused ? target->refusedWrites : target->ignoredWrites).insert("AXFocused");

    EXPECT_TRUE(insertThroughRoutes("world", target));

    EXPECT_EQ(target->writesTo("AXFocused").size(), 1u) << "asked once, by typing";
    EXPECT_TRUE(keyboard.characters.empty());
    EXPECT_EQ(target->value(), "Hello world");
    EXPECT_EQ(other->value(), "elsewhere ");
    EXPECT_FALSE(inserter->insertByPasting("again", {target}));
    EXPECT_TRUE(keyboard.pastes.empty());
    EXPECT_TRUE(pasteboard.calls.empty()) << "the clipboard is left alone";
    EXPECT_EQ(other->value(), "elsewhere ");
  }
}

TEST_F(TruthfulResult, AFieldWhoseValueCannotBeReadIsTakenAtItsWord) {
  keyboard.reachesField = false;
  field->unreadable.insert("AXValue");
  EXPECT_TRUE(insertThroughRoutes("world", field));
  EXPECT_EQ(keyboard.typedText(), "world");
  EXPECT_TRUE(field->writesTo("AXValue").empty());
}

}  // namespace
}  // namespace hushscribe::testing
