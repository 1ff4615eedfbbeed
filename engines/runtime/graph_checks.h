#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engines/runtime/format/graph.h"
#include "engines/runtime/model_description.h"
#include "engines/runtime/plan_step.h"
#include "engines/runtime/size_limits.h"

namespace hushscribe::runtime {

// The bytes of a dense tensor of this type; more than kMaximumTensorBytes for any larger one.
inline std::uint64_t tensorBytes(const ops::TensorType& type) {
  return tensorBytes(type.type, type.shape);
}

// Checks the values, nodes and outputs of `graph`, whose constants lie in `weights`, that every
// node computes the type the file declares for its result, and the constants its op checks
// (ops::OpTraits::checkConstants). Returns
// the nodes as steps in dependency order (ready nodes in file order, so the order is the same
// every load). Throws format::FormatError describing the first problem.
std::vector<PlanStep> checkedSteps(const format::Graph& graph, std::span<const std::byte> weights);

// The inputs and outputs of a checked graph as its model describes them. Throws
// format::FormatError for an output name that is empty or used twice.
ModelDescription describeInterface(const format::Graph& graph);

}  // namespace hushscribe::runtime
