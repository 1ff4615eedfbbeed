#include "engines/runtime/product_packing.h"

#include <cstring>
#include <optional>

#include "engines/runtime/float16.h"
#include "engines/runtime/graph_checks.h"
#include "engines/runtime/ops/packed_matmul.h"

namespace hushscribe::runtime {
namespace {

using format::ValueKind;

// The stored form of a product's constant weights, or nothing when the step is not a product of
// float32 rows by rank-2 constant weights (with a constant bias, if any).
std::optional<kernels::StoredWeights> constantWeights(const format::Graph& graph,
                                                      const PlanStep& step,
                                                      const std::byte* weights) {
  if (!step.op->traits.product) return std::nullopt;
  const ops::ProductTraits& product = *step.op->traits.product;
  const auto& values = graph.values;
  const std::uint32_t weightsValue = step.inputs[product.weightsInput];
  const ops::TensorType& b = values[weightsValue].type;
  if (values[step.inputs[0]].type.type != DataType::float32 || b.shape.size() != 2) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < step.inputs.size(); ++i) {
    if (values[step.inputs[i]].kind != ValueKind::constant) return std::nullopt;
  }
  const auto at = [&](std::uint32_t v) { return weights + values[v].weightsOffset; };
  const auto& attributes = graph.nodes[step.node].attributes;
  if (!product.scalesInput && ops::intAttribute(attributes, "transposeA", 0) != 0)
    return std::nullopt;
  const bool storedByOutput =
      product.scalesInput || ops::intAttribute(attributes, "transposeB", 0) != 0;  // [N, K]
  return kernels::StoredWeights{
      .storage = ops::weightStorageOf(b.type),
      .data = at(weightsValue),
      .k = storedByOutput ? b.shape[1] : b.shape[0],
      .n = storedByOutput ? b.shape[0] : b.shape[1],
      .rowStride = storedByOutput ? 1 : b.shape[1],
      .columnStride = storedByOutput ? b.shape[1] : 1,
      .scales = product.scalesInput
                    ? reinterpret_cast<const float*>(at(step.inputs[*product.scalesInput]))
                    : nullptr};
}

// A product's constant bias as float32 values, or nothing.
std::vector<float> constantBias(const format::Graph& graph, const PlanStep& step,
                                const std::byte* weights) {
  const std::size_t biasInput = step.op->traits.product->biasInput;
  if (step.inputs.size() <= biasInput) return {};
  const auto& value = graph.values[step.inputs[biasInput]];
  std::vector<float> bias(static_cast<std::size_t>(elementCount(value.type.shape)));
  const std::byte* data = weights + value.weightsOffset;
  if (value.type.type == DataType::float16) {
    halvesToFloats(reinterpret_cast<const std::uint16_t*>(data), bias.data(), bias.size());
  } else {
    std::memcpy(bias.data(), data, bias.size() * sizeof(float));
  }
  return bias;
}

// What tells a product's constants apart: its kind, its weights' layout, and where each of its
// constants lies in the shared weights section, with its type and shape.
ProductKey productKey(const format::Graph& graph, const PlanStep& step) {
  ProductKey key{step.op->traits.product->scalesInput ? 1u : 0u,
                 static_cast<std::uint64_t>(
                     ops::intAttribute(graph.nodes[step.node].attributes, "transposeB", 0))};
  for (std::size_t i = 1; i < step.inputs.size(); ++i) {
    const auto& value = graph.values[step.inputs[i]];
    key.push_back(value.weightsOffset);
    key.push_back(static_cast<std::uint64_t>(value.type.type));
    for (auto d : value.type.shape) key.push_back(static_cast<std::uint64_t>(d));
  }
  return key;
}

}  // namespace

// Products of many rows by constant weights (everything but decoding steps) are bound by
// arithmetic: their weights are packed once here, in the layout and precision the kernel runs
// fastest. Products that share weights and bias, in this graph or in another graph of the same
// file, share the packed copy. Single rows read the weights where they lie, which for reduced
// precision is what bounds a decoding step.
void packProducts(const format::ModelFile& file, std::vector<PlanStep>& steps,
                  PackedProducts& packed) {
  const auto& graph = file.graph;
  std::vector<std::pair<PlanStep*, ProductKey>> wanted;
  std::vector<ProductKey> toPack;
  std::vector<kernels::StoredWeights> toPackWeights;
  std::vector<const PlanStep*> toPackSteps;
  for (auto& step : steps) {
    const auto weights = constantWeights(graph, step, file.weights.data());
    if (!weights || weights->k == 0 || weights->n == 0) continue;
    if (elementCount(graph.values[step.inputs[0]].type.shape) / weights->k <= 1) continue;
    auto key = productKey(graph, step);
    if (packed.byConstants.emplace(key, nullptr).second) {
      toPack.push_back(key);
      toPackWeights.push_back(*weights);
      toPackSteps.push_back(&step);
    }
    wanted.emplace_back(&step, std::move(key));
  }
  // Packing reorders every weight of a large model: the machine's threads share it. The packed
  // copy is what runs from then on, so the mapped original need not stay resident; giving it
  // back as each product is packed keeps the peak near one copy of the weights. Weights packed
  // by an earlier load are used where they lie, and the originals are never read.
  std::vector<std::shared_ptr<const kernels::PackedProduct>> made(toPack.size());
  ThreadPool::shared().parallelFor(
      static_cast<std::int64_t>(toPack.size()), 1, [&](std::int64_t begin, std::int64_t end) {
        for (auto i = static_cast<std::size_t>(begin); i < static_cast<std::size_t>(end); ++i) {
          const PlanStep& step = *toPackSteps[i];
          const auto bias = constantBias(graph, step, file.weights.data());
          made[i] = std::make_shared<const kernels::PackedProduct>(
              toPackWeights[i], bias.empty() ? nullptr : bias.data(),
              packed.cache ? packed.cache->find(toPack[i]) : nullptr);
          if (made[i]->usesPrepacked()) continue;
          const auto& weights = graph.values[step.inputs[step.op->traits.product->weightsInput]];
          if (file.mapping) {
            file.mapping->releasePages(file.weights.subspan(
                weights.weightsOffset, static_cast<std::size_t>(tensorBytes(weights.type))));
          }
        }
      });
  for (std::size_t i = 0; i < toPack.size(); ++i) {
    packed.byConstants[toPack[i]] = made[i];
    if (made[i]->usesPrepacked()) ++packed.fromCache;
  }
  for (auto& [step, key] : wanted) step->packed = packed.byConstants[key];
}

}  // namespace hushscribe::runtime
