/*
 * Checks TriggerMode's display titles and its raw string round trip, where fromRaw matches the
 * case name exactly and rejects other letter case.
 */
#include "hotkeys/trigger_mode.h"

#include <gtest/gtest.h>

namespace hushscribe {
namespace {

TEST(TriggerMode, CasesWithTitlesAndExactRawValues) {
  EXPECT_EQ(title(TriggerMode::holdToTalk), "Hold to talk");
  EXPECT_EQ(title(TriggerMode::pressToToggle), "Press to toggle");
  EXPECT_EQ(rawValue(TriggerMode::pressToToggle), "pressToToggle");
  EXPECT_EQ(fromRaw<TriggerMode>("pressToToggle"), TriggerMode::pressToToggle);
  EXPECT_EQ(fromRaw<TriggerMode>("presstotoggle"), std::nullopt);
}

}  // namespace
}  // namespace hushscribe
