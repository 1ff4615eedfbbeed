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

TEST_F(TruthfulResult, AFieldWhoseValueCannotBeReadIsTakenAtItsWord) {
  keyboard.reachesField = false;
  field->unreadable.insert("AXValue");
  EXPECT_TRUE(insertThroughRoutes("world", field));
  EXPECT_EQ(keyboard.typedText(), "world");
  EXPECT_TRUE(field->writesTo("AXValue").empty());
}

}  // namespace
}  // namespace hushscribe::testing
