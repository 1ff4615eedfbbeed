#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engines/runtime/format/graph.h"
#include "engines/runtime/input_memo.h"
#include "engines/runtime/plan_step.h"

namespace hushscribe::runtime {

// Where each intermediate value of a checked graph lives while a prediction runs: the values an
// input-memo group keeps between predictions in a block of their own, the others in a workspace
// in which values whose lifetimes do not overlap share memory. Every offset is aligned for the
// kernels.
class MemoryPlan {
 public:
  MemoryPlan() = default;
  MemoryPlan(const format::Graph& graph, std::span<const PlanStep> steps, const InputMemo& memo);

  std::size_t workspaceBytes() const { return workspaceBytes_; }
  std::size_t keptBytes() const { return keptBytes_; }
  // Where the intermediate `value` lies, given the workspace and kept blocks of one prediction.
  std::byte* address(std::uint32_t value, std::byte* workspace, std::byte* kept) const;

 private:
  void planKept(const format::Graph& graph, const InputMemo& memo);
  void planWorkspace(const format::Graph& graph, std::span<const PlanStep> steps);

  static constexpr std::uint64_t kNotKept = ~std::uint64_t{0};
  std::vector<std::uint64_t> workspaceOffsets_;  // per value; intermediates only
  std::size_t workspaceBytes_ = 0;
  std::vector<std::uint64_t> keptOffsets_;  // per value; kept memo results only
  std::size_t keptBytes_ = 0;
};

// A block of memory aligned as the memory plan's offsets assume, freed with the object.
class AlignedBlock {
 public:
  explicit AlignedBlock(std::size_t bytes);
  ~AlignedBlock();
  AlignedBlock(const AlignedBlock&) = delete;
  AlignedBlock& operator=(const AlignedBlock&) = delete;

  std::byte* data() const { return data_; }

 private:
  std::byte* data_;
};

}  // namespace hushscribe::runtime
