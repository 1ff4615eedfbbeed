/*
 * Tests the choice of window to raise: windowToBringForward returns the index of the largest
 * window that is visible and can become active, or nothing when none qualifies, and
 * bringLargestWindowForward applies that choice to the application's real top-level windows.
 */
#include "ui/window_raising.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <vector>

namespace hushscribe {
namespace {

TEST(WindowToBringForward, TakesTheLargestVisibleWindowThatCanBecomeActive) {
  const RaisableWindow settings{{460, 600}, true, true};
  const RaisableWindow small{{200, 100}, true, true};
  const RaisableWindow hidden{{1000, 1000}, false, true};
  const RaisableWindow popup{{1000, 1000}, true, false};
  // 600x460 has the same area as 460x600, 276000, so ties are tried in both orders.
  const RaisableWindow sameAsSettings{{600, 460}, true, true};
  // A zero area still wins when it is the only window that qualifies.
  const RaisableWindow empty{{0, 0}, true, true};
  struct Case {
    std::vector<RaisableWindow> windows;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{hidden, popup}, std::nullopt},
      {{small, settings}, 1},
      {{hidden, popup, small}, 2},
      {{settings, sameAsSettings}, 0},  // equal areas: the earlier one
      {{sameAsSettings, settings}, 0},
      {{empty}, 0},
      {{popup, empty, hidden}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowToBringForward(c.windows), c.expected) << c.windows.size();
  }
}

TEST(BringLargestWindowForward, ActivatesTheLargestWindowThatTakesTheFocus) {
  QWidget small;
  small.resize(200, 100);
  QWidget large;
  large.resize(400, 300);
  // The largest window here, but it refuses focus, so it must be passed over.
  QWidget indicator(nullptr, Qt::Tool | Qt::WindowDoesNotAcceptFocus);
  indicator.resize(800, 600);
  for (QWidget* window : {&large, &small}) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  indicator.show();
  // Making the small window active first shows that the call really moved activation to the large
  // one.
  small.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&small));

  bringLargestWindowForward();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&large));
}

}  // namespace
}  // namespace hushscribe
