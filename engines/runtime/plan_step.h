#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engines/runtime/kernels/packed_product.h"
#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime {

// One node of a checked graph as the execution plan runs it.
struct PlanStep {
  const ops::OpDefinition* op;
  std::size_t node;
  std::vector<std::uint32_t> inputs;
  std::uint32_t output;
  // Set when the step is a product of many rows with its weights packed at load.
  std::shared_ptr<const kernels::PackedProduct> packed;
  // A packed product may take over the activation, scaling by a constant and residual addition
  // that follow it (epilogue_fusion.h): it then writes `result`, the last of those steps'
  // output, and those steps are `fusedAway`.
  kernels::Activation activation = kernels::Activation::none;
  std::optional<std::uint32_t> factor;  // a one-element float32 constant
  std::optional<std::uint32_t> residual;
  std::uint32_t result = 0;
  bool fusedAway = false;
};

}  // namespace hushscribe::runtime
