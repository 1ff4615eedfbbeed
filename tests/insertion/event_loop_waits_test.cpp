/*
 * Checks the event-loop InsertionWaits: runLater defers a task to the Qt event loop even after the
 * waits object is gone, and waitUntil keeps the loop running between looks until the condition
 * holds or it gives up.
 */
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>

#include "insertion/insertion_waits.h"
#include "tests/support/wait_until.h"

namespace hushscribe {
namespace {

using namespace std::chrono_literals;

TEST(EventLoopWaits, RunsALaterTaskOnTheEventLoopEvenWhenTheWaitsAreGone) {
  bool ran = false;
  makeEventLoopWaits()->runLater(0ms, [&ran] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(testing::waitUntil([&ran] { return ran; }));
}

TEST(EventLoopWaits, LetsTheEventLoopRunWhileWaitingForTheField) {
  bool shown = false;
  QTimer::singleShot(0, [&shown] { shown = true; });
  int looks = 0;
  EXPECT_TRUE(makeEventLoopWaits()->waitUntil([&] {
    ++looks;
    return shown;
  }));
  EXPECT_GE(looks, 2);
}

TEST(EventLoopWaits, GivesUpOnAFieldThatNeverShowsTheText) {
  EXPECT_FALSE(makeEventLoopWaits()->waitUntil([] { return false; }));
}

}  // namespace
}  // namespace hushscribe
