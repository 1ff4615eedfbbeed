// The memory plan never lets two values that are alive at once share bytes, fused products and
// values kept between predictions included.
#include "engines/runtime/memory_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "engines/runtime/epilogue_fusion.h"
#include "engines/runtime/graph_builder.h"
#include "engines/runtime/graph_checks.h"
#include "engines/runtime/product_packing.h"

namespace hushscribe::runtime {
namespace {

TEST(MemoryPlanTest, ValuesAliveAtOnceNeverShareBytes) {
  const std::int64_t rows = 200, width = 16;
  GraphBuilder g;
  const auto memory = g.input("memory", DataType::float32, {rows, width});
  const auto query = g.input("query", DataType::float32, {rows, width});
  int constants = 0;
  const auto weights = [&] {
    std::vector<double> values(static_cast<std::size_t>(width * width));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.01 * static_cast<double>(i % 9);
    const std::string id = std::to_string(constants++);
    return g.constant("w" + id, {width, width}, values);
  };
  const auto remembered = g.linear(memory, weights());  // kept while `memory` stays the same
  // The product's rows die as it runs, and its result is written by it, not by the relu.
  const auto bias = g.constant("b", {width}, std::vector<double>(width, 0.1));
  const auto activated = g.relu(g.linear(g.silu(query), weights(), bias));
  const auto residual = g.add(g.linear(activated, weights()), activated);
  const auto both = g.add(g.silu(residual), g.mul(residual, residual));
  g.output("result", g.add(both, remembered));
  g.output("residual", residual);

  const format::ModelFile file{g.graph(), {}, nullptr, g.weights()};
  auto steps = checkedSteps(file.graph, file.weights);
  std::vector<std::size_t> stepNodes;
  for (const auto& step : steps) stepNodes.push_back(step.node);
  const InputMemo memo = planInputMemo(file.graph, stepNodes);
  PackedProducts packed;
  packProducts(file, steps, packed);
  fuseEpilogues(file.graph, memo, steps);
  const MemoryPlan plan(file.graph, steps, memo);
  ASSERT_EQ(memo.groups.size(), 1u);
  ASSERT_GE(std::count_if(steps.begin(), steps.end(), [](auto& s) { return s.fusedAway; }), 2);

  // When each value is written and last read as the steps run; outputs are read at the end.
  const auto& values = file.graph.values;
  constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> written(values.size(), kNever), lastRead(values.size(), 0);
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const PlanStep& step = steps[s];
    if (step.fusedAway) continue;
    written[step.packed ? step.result : step.output] = s;
    for (auto input : step.inputs) lastRead[input] = s;
    if (step.residual) lastRead[*step.residual] = s;
  }
  for (const auto& output : file.graph.outputs) lastRead[output.value] = steps.size();

  const AlignedBlock workspace(plan.workspaceBytes()), kept(plan.keptBytes());
  struct Placed {
    std::uint32_t value;
    std::byte* begin;
    std::byte* end;
  };
  std::vector<Placed> placed;
  for (std::uint32_t v = 0; v < values.size(); ++v) {
    if (written[v] == kNever) continue;
    std::byte* begin = plan.address(v, workspace.data(), kept.data());
    std::byte* end = begin + tensorBytes(values[v].type);
    const bool inWorkspace =
        begin >= workspace.data() && end <= workspace.data() + plan.workspaceBytes();
    const bool inKept = begin >= kept.data() && end <= kept.data() + plan.keptBytes();
    EXPECT_TRUE(inWorkspace || inKept) << values[v].name << " lies outside both blocks";
    placed.push_back({v, begin, end});
  }
  const auto isKept = [&](std::uint32_t v) {
    const auto& frontier = memo.groups[0].frontier;
    return std::find(frontier.begin(), frontier.end(), v) != frontier.end();
  };
  EXPECT_TRUE(isKept(remembered.id));
  for (const auto& a : placed) {
    for (const auto& b : placed) {
      if (a.value >= b.value) continue;
      // Kept values live from one prediction to the next: they are alive with everything.
      const bool together = isKept(a.value) || isKept(b.value) ||
                            (written[a.value] <= std::max(lastRead[b.value], written[b.value]) &&
                             written[b.value] <= std::max(lastRead[a.value], written[a.value]));
      if (together) {
        EXPECT_TRUE(a.end <= b.begin || b.end <= a.begin)
            << values[a.value].name << " and " << values[b.value].name << " share bytes";
      }
    }
  }
}

}  // namespace
}  // namespace hushscribe::runtime
