#include "engines/runtime/memory_plan.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <numeric>
#include <optional>
#include <utility>

#include "engines/runtime/format/byte_io.h"
#include "engines/runtime/graph_checks.h"

namespace hushscribe::runtime {
namespace {

constexpr std::size_t kAlignment = 64;

std::uint64_t aligned(std::uint64_t bytes) {
  return (bytes + kAlignment - 1) / kAlignment * kAlignment;
}

}  // namespace

MemoryPlan::MemoryPlan(const format::Graph& graph, std::span<const PlanStep> steps,
                       const InputMemo& memo) {
  // No offset passes the sum of every intermediate's size, so once that sum fits, the placement
  // below cannot overflow.
  std::optional<std::uint64_t> total = 0;
  for (const auto& value : graph.values) {
    if (value.kind == format::ValueKind::intermediate && total) {
      total = checkedSum(*total, aligned(tensorBytes(value.type)));
    }
  }
  if (!total)
    throw format::FormatError("the graph's values need more memory than can be addressed");
  planKept(graph, memo);
  planWorkspace(graph, steps);
}

std::byte* MemoryPlan::address(std::uint32_t value, std::byte* workspace, std::byte* kept) const {
  return keptOffsets_[value] != kNotKept ? kept + keptOffsets_[value]
                                         : workspace + workspaceOffsets_[value];
}

void MemoryPlan::planKept(const format::Graph& graph, const InputMemo& memo) {
  keptOffsets_.assign(graph.values.size(), kNotKept);
  for (const auto& group : memo.groups) {
    for (auto v : group.frontier) {
      keptOffsets_[v] = keptBytes_;
      keptBytes_ += aligned(tensorBytes(graph.values[v].type));
    }
  }
}

// Greedy placement, largest first: each intermediate gets the lowest offset not used by a tensor
// alive at the same time. Outputs stay alive to the end, since they are copied out last.
void MemoryPlan::planWorkspace(const format::Graph& graph, std::span<const PlanStep> steps) {
  const auto& values = graph.values;
  const std::size_t end = steps.size();
  std::vector<std::size_t> born(values.size(), 0), dies(values.size(), 0);
  std::vector<std::uint32_t> planned;
  for (std::size_t s = 0; s < steps.size(); ++s) {
    born[steps[s].output] = s;
    dies[steps[s].output] = s;
    planned.push_back(steps[s].output);
    for (auto input : steps[s].inputs) dies[input] = std::max(dies[input], s);
  }
  // A fused product writes its result from its own step on.
  for (std::size_t s = 0; s < steps.size(); ++s) {
    born[steps[s].result] = std::min(born[steps[s].result], s);
    if (steps[s].residual) dies[*steps[s].residual] = std::max(dies[*steps[s].residual], s);
  }
  for (const auto& output : graph.outputs) dies[output.value] = end;
  // A step that runs in place over an input no later step reads makes its output of the input's
  // block, which lives on until the output dies: a window's first convolution and its relu hold
  // one copy of their channels instead of two.
  std::vector<std::uint32_t> blockOf(values.size());
  std::iota(blockOf.begin(), blockOf.end(), std::uint32_t{0});
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const PlanStep& step = steps[s];
    if (!step.op->traits.runsInPlace || step.fusedAway || step.packed || step.inputs.size() != 1) {
      continue;
    }
    const auto input = step.inputs[0];
    const auto& from = values[input];
    const auto& to = values[step.output];
    if (from.kind != format::ValueKind::intermediate || dies[input] != s ||
        keptOffsets_[input] != kNotKept || keptOffsets_[step.output] != kNotKept ||
        from.type.type != to.type.type || tensorBytes(from.type) != tensorBytes(to.type)) {
      continue;
    }
    blockOf[step.output] = blockOf[input];
    dies[blockOf[input]] = std::max(dies[blockOf[input]], dies[step.output]);
  }
  std::stable_sort(planned.begin(), planned.end(), [&](auto a, auto b) {
    return tensorBytes(values[a].type) > tensorBytes(values[b].type);
  });
  workspaceOffsets_.assign(values.size(), 0);
  std::vector<std::uint32_t> placed;
  for (auto v : planned) {
    if (keptOffsets_[v] != kNotKept || blockOf[v] != v) continue;
    const std::uint64_t size = aligned(tensorBytes(values[v].type));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> busy;
    for (auto other : placed) {
      if (born[other] <= dies[v] && born[v] <= dies[other]) {
        busy.emplace_back(workspaceOffsets_[other],
                          workspaceOffsets_[other] + aligned(tensorBytes(values[other].type)));
      }
    }
    std::sort(busy.begin(), busy.end());
    std::uint64_t offset = 0;
    for (const auto& [from, to] : busy) {
      if (offset + size <= from) break;
      offset = std::max(offset, to);
    }
    workspaceOffsets_[v] = offset;
    workspaceBytes_ = std::max<std::size_t>(workspaceBytes_, offset + size);
    placed.push_back(v);
  }
  for (auto v : planned) workspaceOffsets_[v] = workspaceOffsets_[blockOf[v]];
}

AlignedBlock::AlignedBlock(std::size_t bytes)
    : data_(static_cast<std::byte*>(
          std::aligned_alloc(kAlignment, aligned(std::max(bytes, kAlignment))))) {
  if (data_ == nullptr) throw std::bad_alloc();
}

AlignedBlock::~AlignedBlock() { std::free(data_); }

}  // namespace hushscribe::runtime
