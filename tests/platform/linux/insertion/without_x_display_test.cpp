// The inserter in a session without an X display, as on a Wayland desktop whose applications
// speak to the accessibility bus: the X server of scripts/test still shows the window dictated
// into, but this process knows it only through the accessibility bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/linux_text_inserter.h"
#include "tests/platform/linux/insertion/insertion_routes.h"
#include "tests/platform/linux/insertion/text_field_window.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/wait_until.h"

namespace hushscribe {
namespace {

using testing::AccessibilityBusForAllTests;
using testing::kDictated;
using testing::kRoutes;
using testing::Route;
using testing::ScopedEnvironment;
using testing::TextFieldWindow;
using testing::Toolkit;
using testing::waitUntil;

// Where main keeps the test desktop's X display, for the windows only.
constexpr const char* kWindowsDisplayVariable = "HUSHSCRIBE_TEST_WINDOWS_DISPLAY";
constexpr const char* kCopiedBefore = "copied before";
constexpr int kFocusTimeoutMs = 15000;

[[maybe_unused]] const auto* const kAccessibilityBus =
    ::testing::AddGlobalTestEnvironment(new AccessibilityBusForAllTests);

class InsertionWithoutXDisplayTest : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("DISPLAY"));
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(kWindowsDisplayVariable))
        << "needs the desktop of scripts/test";
    {
      // The window, and the user who clicks it, are on the X server; this process is not.
      const ScopedEnvironment windowsDisplay("DISPLAY", qgetenv(kWindowsDisplayVariable).data());
      window.emplace(Toolkit::gtk3, "Insertion without X " + QString(GetParam().name));
      ASSERT_TRUE(window->shown());
      ASSERT_TRUE(window->focus());
    }
    QApplication::clipboard()->setText(kCopiedBefore);
    inserter = makeLinuxTextInserter();
  }

  std::optional<TextFieldWindow> window;
  std::unique_ptr<TextInserter> inserter;
};

TEST_P(InsertionWithoutXDisplayTest, OnlyTheValueWriteReachesTheFieldAndEachRouteSaysSo) {
  std::optional<TextInsertionTarget> target;
  ASSERT_TRUE(waitUntil(
      [&] {
        target = inserter->captureTarget();
        return target && target->element->pid() == window->pid();
      },
      kFocusTimeoutMs))
      << "the field is captured over the accessibility bus";

  EXPECT_EQ(((*inserter).*GetParam().insert)(kDictated, *target), writesValue(GetParam()));

  const QString expected = writesValue(GetParam()) ? QString::fromUtf8(kDictated) : QString();
  EXPECT_TRUE(waitUntil([&] { return window->text() == expected; }));
  EXPECT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == kCopiedBefore; }));
}

INSTANTIATE_TEST_SUITE_P(Routes, InsertionWithoutXDisplayTest, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hushscribe

// Runs the tests as a program runs in a Wayland session without X: no DISPLAY, and Qt on a
// platform of its own (offscreen stands in for the compositor the test desktop lacks).
int main(int argc, char** argv) {
  qputenv(hushscribe::kWindowsDisplayVariable, qgetenv("DISPLAY"));
  qunsetenv("DISPLAY");
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
