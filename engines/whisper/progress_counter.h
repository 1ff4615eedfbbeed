#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace hushscribe::whisper {

// Work done out of work to do, in units. A child counter stands for some pending units of its
// parent: as the child completes, so do those units. Safe to use from several threads.
class ProgressCounter {
 public:
  std::int64_t totalUnitCount() const { return totalUnitCount_.load(); }
  void setTotalUnitCount(std::int64_t count) { totalUnitCount_.store(count); }
  std::int64_t completedUnitCount() const { return completedUnitCount_.load(); }
  void setCompletedUnitCount(std::int64_t count) { completedUnitCount_.store(count); }

  void addChild(std::shared_ptr<ProgressCounter> child, std::int64_t pendingUnitCount);

  // Completed units, the children's share included, over the total; 0 without a total, never
  // more than 1.
  double fractionCompleted() const;

 private:
  mutable std::mutex mutex_;
  std::atomic<std::int64_t> totalUnitCount_ = 0;
  std::atomic<std::int64_t> completedUnitCount_ = 0;
  std::vector<std::pair<std::shared_ptr<ProgressCounter>, std::int64_t>> children_;
};

}  // namespace hushscribe::whisper
