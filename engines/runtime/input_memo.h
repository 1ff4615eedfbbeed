#pragma once

#include <cstdint>
#include <vector>

#include "engines/runtime/format/graph.h"

namespace hushscribe::runtime {

// Work that depends on one input alone. A decoder fed the same encoder output at every step
// would otherwise project it again each time: such steps run only when that input's contents
// change, and the values the rest of the graph reads from them are kept between predictions.
struct InputMemo {
  struct Group {
    std::uint32_t input;                  // the value index of the input
    std::vector<std::uint32_t> frontier;  // kept values: read by steps outside the group
  };
  std::vector<Group> groups;
  // Per step (in execution order): the group it belongs to, or -1.
  std::vector<int> stepGroup;
};

// `stepNodes` lists the nodes of a checked graph in execution order. A group is formed for an
// input whose exclusive steps include an op worth memoizing (a matrix product, convolution or
// attention) and compute no model output (a model whose whole result follows from one input is
// left to run in full every time).
InputMemo planInputMemo(const format::Graph& graph, const std::vector<std::size_t>& stepNodes);

}  // namespace hushscribe::runtime
