/*
 * Keeps a per-thread stack of PoolHandOffs counters: each new object becomes the thread's current
 * counter, and its destructor restores the one it hid.
 */
#include "engines/runtime/pool_hand_offs.h"

#include <chrono>

namespace hushscribe::runtime {
namespace {

thread_local PoolHandOffs* tCounting = nullptr;

}  // namespace

// Steady clock, so wall-clock changes do not skew durations.
std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

PoolHandOffs::PoolHandOffs() : outer_(tCounting) { tCounting = this; }

PoolHandOffs::~PoolHandOffs() { tCounting = outer_; }

PoolHandOffs* PoolHandOffs::onThisThread() { return tCounting; }

}  // namespace hushscribe::runtime
