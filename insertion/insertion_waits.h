#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace hushscribe {

// The two ways the inserter lets time pass, apart so that its logic can be tested without time.
class InsertionWaits {
 public:
  virtual ~InsertionWaits() = default;

  // Runs `task` on the main thread after `delay`, even when the inserter is gone by then.
  virtual void runLater(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Asks `settled` until it answers true or a short while has passed, letting the main thread's
  // events run in between; answers its last answer.
  virtual bool waitUntil(const std::function<bool()>& settled) = 0;
};

// Waits on the application's event loop.
std::unique_ptr<InsertionWaits> makeEventLoopWaits();

}  // namespace hushscribe
