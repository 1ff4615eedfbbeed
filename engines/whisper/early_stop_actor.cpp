/*
 * Keeps a mutex-guarded map from window id to stop flag and hands out window ids from a
 * process-wide counter. set inserts or overwrites a flag, get reads it without changing anything,
 * and remove reads and erases it, so a window's entry stays until it is removed.
 */
#include "engines/whisper/early_stop_actor.h"

#include <atomic>

namespace hushscribe::whisper {

EarlyStopActor::WindowId EarlyStopActor::newWindowId() {
  // This function-local atomic starts at 1, so id 0 is never issued. fetch_add returns the value
  // before the increment, so concurrent callers each get a distinct id.
  static std::atomic<WindowId> next{1};
  return next.fetch_add(1);
}

void EarlyStopActor::set(WindowId window, bool shouldStop) {
  const std::lock_guard lock(mutex_);
  shouldStop_[window] = shouldStop;
}

std::optional<bool> EarlyStopActor::get(WindowId window) const {
  const std::lock_guard lock(mutex_);
  const auto found = shouldStop_.find(window);
  if (found == shouldStop_.end()) return std::nullopt;
  return found->second;
}

std::optional<bool> EarlyStopActor::remove(WindowId window) {
  const std::lock_guard lock(mutex_);
  const auto found = shouldStop_.find(window);
  if (found == shouldStop_.end()) return std::nullopt;
  const bool flag = found->second;
  shouldStop_.erase(found);
  return flag;
}

}  // namespace hushscribe::whisper
