#pragma once

#include <string>
#include <vector>

#include "tests/engines/runtime/reference_ops.h"

namespace hushscribe::runtime::testing {

// Naive double-precision versions of the ops the speech models are built from (convolution,
// LSTM cell, attention, relative shift, padding, framing, gating, reductions, length masks).
Dense referenceArchitectureOp(const std::string& op, const std::vector<Dense>& inputs,
                              const ops::Attributes& attributes);

}  // namespace hushscribe::runtime::testing
