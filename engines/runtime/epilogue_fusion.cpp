/*
 * Counts how many steps and graph outputs read each value, then walks the packed products in order
 * and greedily folds following steps into each product's epilogue. Each folded step sets the
 * product's activation, factor or residual and moves product.result to that step's output, so the
 * next candidate is looked for among the readers of that new result.
 */
#include "engines/runtime/epilogue_fusion.h"

#include <cstdint>

namespace hushscribe::runtime {

using format::ValueKind;

// A product that does the work of the steps after it while its rows are in cache makes one pass
// over memory and one hand-off to the pool instead of four.
void fuseEpilogues(const format::Graph& graph, const InputMemo& memo,
                   std::vector<PlanStep>& steps) {
  const auto& values = graph.values;
  std::vector<int> readers(values.size(), 0);
  std::vector<std::int64_t> readerStep(values.size(), -1), producerStep(values.size(), -1);
  for (std::size_t s = 0; s < steps.size(); ++s) {
    producerStep[steps[s].output] = static_cast<std::int64_t>(s);
    for (auto input : steps[s].inputs) {
      ++readers[input];
      readerStep[input] = static_cast<std::int64_t>(s);
    }
  }
  // Graph outputs count as readers too, so a value that is returned is never folded into a later
  // step.
  for (const auto& output : graph.outputs) ++readers[output.value];
  // The single step that reads `value` and nothing else reads it, if it is in `group`.
  const auto soleReader = [&](std::uint32_t value, int group) -> PlanStep* {
    // A value read only by graph outputs has no reader step, so it ends the chain.
    if (readers[value] != 1 || readerStep[value] < 0) return nullptr;
    const auto s = static_cast<std::size_t>(readerStep[value]);
    // memo.stepGroup is indexed by step, and a reader whose group value differs from the product's
    // ends the chain.
    return memo.stepGroup[s] == group ? &steps[s] : nullptr;
  };
  for (std::size_t s = 0; s < steps.size(); ++s) {
    PlanStep& product = steps[s];
    if (!product.packed) continue;
    const int group = memo.stepGroup[s];
    const ops::TensorType& type = values[product.output].type;
    PlanStep* next = soleReader(product.output, group);
    if (next && next->inputs.size() == 1 &&
        next->op->traits.fusableEpilogue.activation != kernels::Activation::none) {
      product.activation = next->op->traits.fusableEpilogue.activation;
      product.result = next->output;
      next->fusedAway = true;
      next = soleReader(next->output, group);
    }
    if (next && next->op->traits.fusableEpilogue.scalesByConstant && next->inputs.size() == 2) {
      // The other operand is whichever input is not the running result; the check below refuses a
      // step that combines the result with itself.
      const std::uint32_t other =
          next->inputs[0] == product.result ? next->inputs[1] : next->inputs[0];
      const auto& factor = values[other];
      if (other != product.result && factor.kind == ValueKind::constant &&
          factor.type.type == DataType::float32 && elementCount(factor.type.shape) == 1 &&
          values[next->output].type == type) {
        product.factor = other;
        product.result = next->output;
        next->fusedAway = true;
        next = soleReader(next->output, group);
      }
    }
    if (next && next->op->traits.fusableEpilogue.addsResidual && next->inputs.size() == 2) {
      const std::uint32_t other =
          next->inputs[0] == product.result ? next->inputs[1] : next->inputs[0];
      const auto& residual = values[other];
      // A model input is never taken as a residual, and an intermediate is taken only if an
      // earlier step produced it, so its contents exist when the product runs.
      const bool ready = residual.kind == ValueKind::constant ||
                         (residual.kind == ValueKind::intermediate &&
                          producerStep[other] < static_cast<std::int64_t>(s));
      if (other != product.result && ready && residual.type == type &&
          values[next->output].type == type) {
        product.residual = other;
        product.result = next->output;
        next->fusedAway = true;
      }
    }
  }
}

}  // namespace hushscribe::runtime
