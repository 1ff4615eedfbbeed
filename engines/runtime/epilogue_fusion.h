#pragma once

#include <vector>

#include "engines/runtime/format/graph.h"
#include "engines/runtime/input_memo.h"
#include "engines/runtime/plan_step.h"

namespace hushscribe::runtime {

// Lets each packed product among `steps` (in execution order) take over, in this order, the
// activation that alone reads its result, the multiplication by a one-element float32 constant
// that alone reads the result so far, and the residual addition that alone reads it, marking
// those steps fused away. Each must leave the product's shape as it is; the residual must be a
// constant, or computed before the product, of that shape; all the steps must share their memo
// group, so that they are skipped or run together.
void fuseEpilogues(const format::Graph& graph, const InputMemo& memo, std::vector<PlanStep>& steps);

}  // namespace hushscribe::runtime
