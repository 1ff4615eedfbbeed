/*
 * Tracks units of work done against a total and folds in child counters, each weighted by the
 * parent units it stands for.
 */
#include "engines/whisper/progress_counter.h"

#include <algorithm>

namespace hushscribe::whisper {

void ProgressCounter::addChild(std::shared_ptr<ProgressCounter> child,
                               std::int64_t pendingUnitCount) {
  std::lock_guard lock(mutex_);
  children_.emplace_back(std::move(child), pendingUnitCount);
}

double ProgressCounter::fractionCompleted() const {
  const std::int64_t total = totalUnitCount();
  if (total <= 0) return 0;
  double completed = static_cast<double>(completedUnitCount());
  std::lock_guard lock(mutex_);
  for (const auto& [child, units] : children_) {
    // Example: total 10, completed 4 and one half-done child worth 4 units gives (4 + 0.5 × 4) /
    // 10 = 0.6. The lock is held while each child computes its own fraction.
    completed += child->fractionCompleted() * static_cast<double>(units);
  }
  return std::clamp(completed / static_cast<double>(total), 0.0, 1.0);
}

}  // namespace hushscribe::whisper
