#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace hushscribe::hub {

// Watches how fast the bytes of one transfer arrive and says when it should be given up: no byte
// for `stallTimeout`, or fewer than `lowSpeedBytes` a second on average over a whole
// `lowSpeedWindow`. Time is passed in, so the rule can be checked without waiting.
class TransferPace {
 public:
  using Clock = std::chrono::steady_clock;

  TransferPace(std::chrono::seconds stallTimeout, std::uint64_t lowSpeedBytes,
               std::chrono::seconds lowSpeedWindow, Clock::time_point start);

  // Why the transfer should end, having received `received` bytes in all by `now`; nothing while
  // it keeps pace.
  std::optional<std::string> verdict(Clock::time_point now, std::uint64_t received);

 private:
  std::chrono::seconds stallTimeout_;
  std::uint64_t lowSpeedBytes_;
  std::chrono::seconds lowSpeedWindow_;
  Clock::time_point lastByte_;
  std::uint64_t received_ = 0;
  Clock::time_point windowStart_;
  std::uint64_t receivedAtWindowStart_ = 0;
};

}  // namespace hushscribe::hub
