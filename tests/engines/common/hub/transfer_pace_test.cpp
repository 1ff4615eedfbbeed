/*
 * Feeds TransferPace a sequence of readings, each a second and the total bytes so far, counted
 * from a fixed start. The verdict is checked after every reading: it must be empty until the last
 * one, and then be empty, the stall message or the slowness message. The cases sit on either side
 * of the 60 s stall rule and the 1024-bytes-a-second rule over 60 s.
 */
#include "engines/common/hub/transfer_pace.h"

#include <gtest/gtest.h>

#include <vector>

namespace hushscribe::hub {
namespace {

TEST(TransferPaceTest, EndsATransferThatStallsOrCrawlsAndNoOther) {
  // The program's rule: no byte for 60 s, or under 1024 bytes a second over 60 s.
  struct Observation {
    int second;
    std::uint64_t received;  // in all so far
  };
  struct Case {
    const char* name;
    std::vector<Observation> observations;  // the verdict is asked at each; only the last may end
    std::optional<std::string> verdict;
  };
  const std::string stalled = "the transfer stalled: no data for 60 s";
  const std::string slow = "the transfer was slower than 1024 bytes a second for 60 s";
  std::vector<Observation> trickle;  // a byte a second
  // One byte a second never stalls, so only the speed rule can end it, at the 60th second.
  for (int s = 1; s <= 60; ++s) trickle.push_back({s, static_cast<std::uint64_t>(s)});
  // 61,440 bytes at 60 s is exactly 1024 times 60, the lowest total that passes, and one byte
  // fewer fails. In "fast, then crawling" only 30 bytes arrive between 60 s and 120 s, so that
  // window fails despite the large early total. A 59 s pause with no growth is not yet a stall.
  const Case cases[] = {
      {"steady", {{20, 30'000}, {40, 60'000}, {60, 90'000}, {119, 150'000}, {120, 180'000}}, {}},
      {"head, then nothing", {{30, 0}, {59, 0}, {60, 0}}, stalled},
      {"bytes, then nothing",
       {{30, 100'000}, {60, 100'000}, {89, 100'000}, {90, 100'000}},
       stalled},
      {"a pause shorter than the stall", {{10, 100'000}, {69, 100'000}, {70, 200'000}}, {}},
      {"a byte a second", trickle, slow},
      {"just under the speed", {{30, 30'000}, {60, 61'439}}, slow},
      {"just at the speed", {{30, 30'000}, {60, 61'440}, {90, 100'000}}, {}},
      {"fast, then crawling",
       {{60, 1'000'000}, {90, 1'000'010}, {119, 1'000'020}, {120, 1'000'030}},
       slow},
  };
  // A default time point serves as the start; only offsets from it matter.
  const auto start = TransferPace::Clock::time_point{};
  for (const auto& c : cases) {
    TransferPace pace(std::chrono::seconds(60), 1024, std::chrono::seconds(60), start);
    std::optional<std::string> verdict;
    for (std::size_t i = 0; i < c.observations.size(); ++i) {
      const auto& [second, received] = c.observations[i];
      verdict = pace.verdict(start + std::chrono::seconds(second), received);
      if (i + 1 < c.observations.size()) {
        EXPECT_EQ(verdict, std::nullopt) << c.name << " at " << second << " s";
      }
    }
    EXPECT_EQ(verdict, c.verdict) << c.name;
  }
}

}  // namespace
}  // namespace hushscribe::hub
