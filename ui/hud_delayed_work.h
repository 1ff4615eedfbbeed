#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace hushscribe {

// A piece of work waiting to run on the main thread. Cancelling it, or dropping the handle, means
// it never runs.
class CancellableWork {
 public:
  virtual ~CancellableWork() = default;
  virtual void cancel() = 0;
};

// Runs `work` on the main thread once `delay` has passed, unless it is cancelled first.
using DelayedWorkScheduler = std::function<std::unique_ptr<CancellableWork>(
    std::chrono::milliseconds delay, std::function<void()> work)>;

// The scheduler of the running program: a single-shot timer of the main thread's event loop.
DelayedWorkScheduler mainQueueScheduler();

}  // namespace hushscribe
