#pragma once

#include <cstdint>

namespace hushscribe::runtime {

// Nanoseconds on the monotonic clock, for the profile's own bookkeeping.
std::int64_t steadyNanoseconds();

// The time a thread loses handing its loops to the pool: queueing a loop, waking the workers,
// and waiting for them beyond the longest share of the loop's work that any one thread ran.
// The pool reads a clock only for loops started by a thread that is counting (while an object
// of this class lives on it); everywhere else a loop costs what it did before.
class PoolHandOffs {
 public:
  // Counts the loops this thread starts from now until the object goes.
  PoolHandOffs();
  ~PoolHandOffs();
  PoolHandOffs(const PoolHandOffs&) = delete;
  PoolHandOffs& operator=(const PoolHandOffs&) = delete;

  std::int64_t nanoseconds() const { return nanoseconds_; }
  void add(std::int64_t nanoseconds) { nanoseconds_ += nanoseconds; }

  // What counts the calling thread's loops, or null.
  static PoolHandOffs* onThisThread();

 private:
  std::int64_t nanoseconds_ = 0;
  PoolHandOffs* outer_;
};

}  // namespace hushscribe::runtime
