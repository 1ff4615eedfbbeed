#pragma once

#include <cstddef>
#include <mutex>

#include "engines/runtime/memory_plan.h"

namespace hushscribe::runtime {

// One workspace for all the graphs of a model that share the pool out (the graph and its length
// variants), lent to one prediction at a time. Such predictions already split their work over
// every thread of the pool, so running two at once gains nothing, while giving each its own
// workspace would hold a window's intermediates once per caller.
class SharedWorkspace {
 public:
  explicit SharedWorkspace(std::size_t bytes) : bytes_(bytes), memory_(bytes) {}

  std::size_t bytes() const { return bytes_; }
  // Lives as long as this object, at one address: views made into it stay valid.
  std::byte* data() const { return memory_.data(); }
  // The caller's turn with the memory: waits for the prediction using it, if any, to finish.
  std::unique_lock<std::mutex> takeTurn() { return std::unique_lock(turn_); }

 private:
  std::size_t bytes_;
  AlignedBlock memory_;
  std::mutex turn_;
};

}  // namespace hushscribe::runtime
