#include "ui/hud_delayed_work.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/wait_until.h"

namespace hushscribe {
namespace {

using std::chrono::milliseconds;
using testing::waitUntil;

// Work due at once runs on the next turn of the event loop, in the order it was scheduled: once a
// later item has run, an earlier one that did not run never will.
TEST(MainQueueScheduler, RunsWorkOnTheEventLoopUnlessCancelledOrDropped) {
  const DelayedWorkScheduler schedule = mainQueueScheduler();
  std::vector<int> ran;
  const auto record = [&](int item) { return [&ran, item] { ran.push_back(item); }; };

  auto kept = schedule(milliseconds(0), record(1));
  auto cancelled = schedule(milliseconds(0), record(2));
  auto dropped = schedule(milliseconds(0), record(3));
  auto last = schedule(milliseconds(0), record(4));
  EXPECT_TRUE(ran.empty()) << "ran before the event loop did";
  cancelled->cancel();
  dropped.reset();

  ASSERT_TRUE(waitUntil([&] { return !ran.empty() && ran.back() == 4; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 4}));
}

}  // namespace
}  // namespace hushscribe
