// The inserter the program uses on the Linux desktop (AT-SPI for the fields, XTest for the keys and
// the X clipboard), inserting into other applications' windows.
#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "platform/linux/clipboard_pasteboard.h"
#include "platform/linux/linux_text_inserter.h"
#include "tests/platform/linux/insertion/insertion_routes.h"
#include "tests/platform/linux/insertion/text_field_window.h"
#include "tests/support/wait_until.h"

namespace hushscribe {
namespace {

using testing::AccessibilityBusForAllTests;
using testing::kDictated;
using testing::kRoutes;
using testing::Route;
using testing::runToCompletion;
using testing::TextFieldWindow;
using testing::Toolkit;
using testing::waitUntil;

constexpr const char* kCopiedBefore = "copied before";
constexpr int kFocusTimeoutMs = 15000;

// The clipboard, read and written as the rest of the session sees it.
ClipboardPasteboard& clipboard() {
  static ClipboardPasteboard pasteboard;
  return pasteboard;
}

std::string clipboardText() {
  for (const auto& item : clipboard().items()) {
    for (const auto& [type, bytes] : item) {
      if (type == "text/plain") return bytes;
    }
  }
  return {};
}

[[maybe_unused]] const auto* const kAccessibilityBus =
    ::testing::AddGlobalTestEnvironment(new AccessibilityBusForAllTests);

class AccessibilityInsertionTest : public ::testing::TestWithParam<std::tuple<Toolkit, Route>> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the desktop of scripts/test";
    ASSERT_TRUE(window.shown());
    ASSERT_TRUE(window.focus());
    clipboard().setString(kCopiedBefore);
    inserter = makeLinuxTextInserter();
  }

  // The entry the window opens with focused, once the accessibility bus has told of the focus.
  std::optional<TextInsertionTarget> captureWindowsEntry() {
    std::optional<TextInsertionTarget> target;
    waitUntil(
        [&] {
          target = inserter->captureTarget();
          return target && target->element->pid() == window.pid();
        },
        kFocusTimeoutMs);
    if (!target || target->element->pid() != window.pid()) return std::nullopt;
    return target;
  }

  // The user moves on to the window's next field, its text area, before the text arrives.
  bool moveFocusToTheTextArea(const TextInsertionTarget& entry) {
    if (!runToCompletion("xdotool", {"key", "Tab"})) return false;
    return waitUntil(
        [&] {
          const auto focused = inserter->captureTarget();
          return focused && focused->element->pid() == window.pid() &&
                 !focused->element->isEqual(*entry.element);
        },
        kFocusTimeoutMs);
  }

  bool insert(const std::string& text, const TextInsertionTarget& target) {
    return ((*inserter).*std::get<Route>(GetParam()).insert)(text, target);
  }

  static QString title() {
    return QString("Insertion %1")
        .arg(::testing::UnitTest::GetInstance()->current_test_info()->name())
        .replace('/', ' ');
  }

  TextFieldWindow window{std::get<Toolkit>(GetParam()), title()};
  // Made once the accessibility bus is there.
  std::unique_ptr<TextInserter> inserter;
};

using AccessibilityInsertionIntoFieldTest = AccessibilityInsertionTest;

TEST_P(AccessibilityInsertionIntoFieldTest, TheTextLandsInTheFieldAndTheClipboardIsLeftAsItWas) {
  const auto target = captureWindowsEntry();
  ASSERT_TRUE(target);

  ASSERT_TRUE(insert(kDictated, *target));

  EXPECT_EQ(target->element->copyAttributeValue("AXValue"), AXAttributeValue(kDictated));
  EXPECT_TRUE(waitUntil([&] { return window.text() == QString::fromUtf8(kDictated); }));
  EXPECT_TRUE(waitUntil([] { return clipboardText() == kCopiedBefore; }));
}

INSTANTIATE_TEST_SUITE_P(ToolkitsAndRoutes, AccessibilityInsertionIntoFieldTest,
                         ::testing::Combine(::testing::Values(Toolkit::gtk3, Toolkit::gtk4,
                                                              Toolkit::qt6),
                                            ::testing::ValuesIn(kRoutes)),
                         [](const auto& info) {
                           return std::string(testing::toolkitName(std::get<Toolkit>(info.param))) +
                                  std::get<Route>(info.param).name;
                         });

// GTK 4 refuses to give a field the focus over the accessibility bus; keystrokes would then land
// in the text area, so only the route that writes the value may put the text in.
TEST_P(AccessibilityInsertionIntoFieldTest, TheTextLandsInTheCapturedFieldAfterTheFocusMovedOn) {
  const auto target = captureWindowsEntry();
  ASSERT_TRUE(target);
  ASSERT_TRUE(moveFocusToTheTextArea(*target));
  const bool entryTakesFocusBack = std::get<Toolkit>(GetParam()) != Toolkit::gtk4;
  const bool lands = writesValue(std::get<Route>(GetParam())) || entryTakesFocusBack;

  EXPECT_EQ(insert(kDictated, *target), lands);

  const QString expected = lands ? QString::fromUtf8(kDictated) : QString();
  EXPECT_TRUE(waitUntil([&] { return window.text() == expected; }));
  EXPECT_EQ(window.text("area"), "") << "no keystroke went to the text area";
  EXPECT_TRUE(waitUntil([] { return clipboardText() == kCopiedBefore; }));
}

using AccessibilityInsertionIntoStubbornFieldTest = AccessibilityInsertionTest;

TEST_P(AccessibilityInsertionIntoStubbornFieldTest, AFieldThatTakesNoTextIsNotReportedAsFilled) {
  const auto target = captureWindowsEntry();
  ASSERT_TRUE(target);

  EXPECT_FALSE(insert(kDictated, *target));

  EXPECT_EQ(window.text(), "");
  EXPECT_TRUE(waitUntil([] { return clipboardText() == kCopiedBefore; }));
}

INSTANTIATE_TEST_SUITE_P(Routes, AccessibilityInsertionIntoStubbornFieldTest,
                         ::testing::Combine(::testing::Values(Toolkit::gtk3Stubborn),
                                            ::testing::ValuesIn(kRoutes)),
                         [](const auto& info) { return std::get<Route>(info.param).name; });

}  // namespace
}  // namespace hushscribe
