/*
 * Decides, from times and byte totals it is given, whether a transfer has stalled or has stayed
 * too slow over a whole window.
 */
#include "engines/common/hub/transfer_pace.h"

namespace hushscribe::hub {

TransferPace::TransferPace(std::chrono::seconds stallTimeout, std::uint64_t lowSpeedBytes,
                           std::chrono::seconds lowSpeedWindow, Clock::time_point start)
    : stallTimeout_(stallTimeout),
      lowSpeedBytes_(lowSpeedBytes),
      lowSpeedWindow_(lowSpeedWindow),
      lastByte_(start),
      windowStart_(start) {}

std::optional<std::string> TransferPace::verdict(Clock::time_point now, std::uint64_t received) {
  // Any change in the running total counts as progress and restarts the stall clock.
  if (received != received_) {
    received_ = received;
    lastByte_ = now;
  }
  if (now - lastByte_ >= stallTimeout_) {
    return "the transfer stalled: no data for " + std::to_string(stallTimeout_.count()) + " s";
  }
  // The average over one whole window at a time: a short pause in a fast transfer goes unpunished.
  if (now - windowStart_ < lowSpeedWindow_) return std::nullopt;
  const auto seconds = static_cast<std::uint64_t>(lowSpeedWindow_.count());
  // At 1000 bytes a second over a 30 s window, at least 30000 new bytes are needed; 20000 gives a
  // verdict.
  if (received_ - receivedAtWindowStart_ < lowSpeedBytes_ * seconds) {
    return "the transfer was slower than " + std::to_string(lowSpeedBytes_) +
           " bytes a second for " + std::to_string(seconds) + " s";
  }
  // A passing window starts the next one at now, so windows follow one another rather than slide.
  windowStart_ = now;
  receivedAtWindowStart_ = received_;
  return std::nullopt;
}

}  // namespace hushscribe::hub
