/*
 * Decides which steps depend on a single model input alone, and groups them so their results can
 * be kept. A first pass walks the steps in execution order and labels each value with its source:
 * an input's index, kNone for constants only, or kMixed. A second pass, for each input, collects
 * the steps labelled with it. It forms a group when one of those steps is worth memoizing and none
 * writes a model output. The frontier is the set of group values read by other steps.
 */
#include "engines/runtime/input_memo.h"

#include <set>

#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime {

InputMemo planInputMemo(const format::Graph& graph, const std::vector<std::size_t>& stepNodes) {
  constexpr int kNone = -1, kMixed = -2;
  // The one input each value depends on (constants depend on none), or kMixed.
  std::vector<int> source(graph.values.size(), kNone);
  for (std::size_t v = 0; v < graph.values.size(); ++v) {
    if (graph.values[v].kind == format::ValueKind::input) source[v] = static_cast<int>(v);
  }
  std::vector<int> stepSource(stepNodes.size(), kNone);
  for (std::size_t s = 0; s < stepNodes.size(); ++s) {
    const auto& node = graph.nodes[stepNodes[s]];
    int own = kNone;
    for (auto input : node.inputs) {
      const int from = source[input];
      if (from == kNone) continue;
      // A step reading inputs 3 and 3 gets source 3, one reading 3 and 5 gets kMixed, and
      // constants are skipped.
      own = (own == kNone || own == from) ? from : kMixed;
      // A mixed operand makes the step mixed even when it is the first operand with a source.
      if (from == kMixed) own = kMixed;
    }
    source[node.output] = own;
    stepSource[s] = own;
  }
  std::set<std::uint32_t> outputs;
  for (const auto& output : graph.outputs) outputs.insert(output.value);

  InputMemo memo;
  memo.stepGroup.assign(stepNodes.size(), -1);
  for (std::size_t v = 0; v < graph.values.size(); ++v) {
    if (graph.values[v].kind != format::ValueKind::input) continue;
    bool heavy = false, reachesOutput = false;
    std::set<std::uint32_t> produced;
    for (std::size_t s = 0; s < stepNodes.size(); ++s) {
      if (stepSource[s] != static_cast<int>(v)) continue;
      const auto& node = graph.nodes[stepNodes[s]];
      heavy = heavy || ops::findOp(node.op)->traits.worthMemoizing;
      reachesOutput = reachesOutput || outputs.contains(node.output);
      produced.insert(node.output);
    }
    if (!heavy || reachesOutput) continue;
    InputMemo::Group group{static_cast<std::uint32_t>(v), {}};
    std::set<std::uint32_t> frontier;
    for (std::size_t s = 0; s < stepNodes.size(); ++s) {
      // Only reads by steps outside the group make a value part of the frontier.
      if (stepSource[s] == static_cast<int>(v)) continue;
      for (auto input : graph.nodes[stepNodes[s]].inputs) {
        if (produced.contains(input)) frontier.insert(input);
      }
    }
    group.frontier.assign(frontier.begin(), frontier.end());
    const int index = static_cast<int>(memo.groups.size());
    for (std::size_t s = 0; s < stepNodes.size(); ++s) {
      if (stepSource[s] == static_cast<int>(v)) memo.stepGroup[s] = index;
    }
    memo.groups.push_back(std::move(group));
  }
  return memo;
}

}  // namespace hushscribe::runtime
