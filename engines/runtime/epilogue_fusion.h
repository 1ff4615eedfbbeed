#pragma once

#include <vector>

#include "engines/runtime/format/graph.h"
#include "engines/runtime/input_memo.h"
#include "engines/runtime/plan_step.h"

namespace hushscribe::runtime {

// Lets each packed product among `steps` (in execution order) take over the activation that
// alone reads its result and/or the residual addition that alone reads the (activated) result,
// marking those steps fused away. The residual must be a constant, or computed before the
// product, of the product's shape; all the steps must share their memo group, so that they are
// skipped or run together.
void fuseEpilogues(const format::Graph& graph, const InputMemo& memo, std::vector<PlanStep>& steps);

}  // namespace hushscribe::runtime
