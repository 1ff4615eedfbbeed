// lstmCell: one step of a long short-term memory layer, gates in the order input, forget, cell,
// output. Inputs x [B, I], h [B, H], c [B, H], input weights [4H, I], recurrent weights [4H, H],
// bias [4H], and for int8 weights their scales [4H] (input's, then recurrent's), a scale per
// gate row; the result stacks the new hidden and cell states as [2, B, H]. The weights may be
// kept in float32, float16, bfloat16 or int8 (both alike): a decoding step reads them as kept,
// so narrow ones stay small enough for the caches.
#include <vector>

#include "engines/runtime/bfloat16.h"
#include "engines/runtime/float16.h"
#include "engines/runtime/kernels/gemm.h"
#include "engines/runtime/kernels/vector_math.h"
#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/op.h"
#include "engines/runtime/ops/packed_matmul.h"

namespace hushscribe::runtime::ops {
namespace {

constexpr std::size_t kInputWeights = 3, kRecurrentWeights = 4;

TensorType lstmCellOutputType(std::span<const TensorType> inputs, const Attributes&) {
  const DataType weights = inputs[kInputWeights].type;
  const bool quantized = weights == DataType::int8;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const bool isWeights = i == kInputWeights || i == kRecurrentWeights;
    if (isWeights ? inputs[i].type != weights : inputs[i].type != DataType::float32) {
      throw OpError("lstmCell needs float32 operands and both weights of one type, got " +
                    dataTypeName(inputs[i].type) + " at input " + std::to_string(i));
    }
  }
  if (weights == DataType::int32 || weights == DataType::float64) {
    throw OpError("lstmCell does not support " + dataTypeName(weights) + " weights");
  }
  if (quantized != (inputs.size() == 8)) {
    throw OpError("lstmCell takes two scale inputs with int8 weights and none with others");
  }
  const auto& x = inputs[0].shape;
  const auto& h = inputs[1].shape;
  if (x.size() != 2 || h.size() != 2 || h[0] != x[0]) {
    throw OpError("lstmCell takes x [B, I] and states [B, H]");
  }
  const std::int64_t hidden = h[1];
  const Shape gates{4 * hidden};
  if (inputs[2].shape != h || inputs[kInputWeights].shape != Shape{4 * hidden, x[1]} ||
      inputs[kRecurrentWeights].shape != Shape{4 * hidden, hidden} || inputs[5].shape != gates ||
      (quantized && (inputs[6].shape != gates || inputs[7].shape != gates))) {
    throw OpError("lstmCell weights must be [4H, I], [4H, H] and bias [4H] for H = " +
                  std::to_string(hidden));
  }
  return {DataType::float32, {2, x[0], hidden}};
}

// A weight matrix [n, k] as the products read it: narrow weights where they lie, float32 ones
// (and any not laid out densely) as dense floats.
struct GateWeights {
  const void* data;
  kernels::WeightStorage storage;
  const float* scales;  // int8 only
};

GateWeights gateWeights(const TensorView& weights, const float* scales, std::vector<float>& copy,
                        ThreadPool& pool) {
  if (weights.type == DataType::float32 || !weights.isContiguous()) {
    return {denseFloats(weights, copy, pool), kernels::WeightStorage::float32, scales};
  }
  return {weights.data, weightStorageOf(weights.type), scales};
}

float widenedWeight(const GateWeights& w, std::int64_t index) {
  switch (w.storage) {
    case kernels::WeightStorage::float16:
      return halfToFloat(static_cast<const std::uint16_t*>(w.data)[index]);
    case kernels::WeightStorage::bfloat16:
      return bfloat16ToFloat(static_cast<const std::uint16_t*>(w.data)[index]);
    case kernels::WeightStorage::int8:
      return static_cast<float>(static_cast<const std::int8_t*>(w.data)[index]);
    case kernels::WeightStorage::float32:
      break;
  }
  return static_cast<const float*>(w.data)[index];
}

// out[j] = Σ_p row[p] · w(j, p) (+ bias[j]) for the n rows of the weights, each k long: every
// weight is read once.
void rowTimesWeights(const float* row, const GateWeights& w, std::int64_t k, std::int64_t n,
                     const float* bias, float* out) {
  if (kernels::hasReducedWeightsKernel()) {
    kernels::rowTimesReducedWeights({row, w.data, w.storage, k, k, n, w.scales, bias, out});
    return;
  }
  for (std::int64_t j = 0; j < n; ++j) {
    float sum = 0;
    for (std::int64_t p = 0; p < k; ++p) sum += row[p] * widenedWeight(w, j * k + p);
    if (w.scales) sum *= w.scales[j];
    out[j] = sum + (bias ? bias[j] : 0.0f);
  }
}

// The new states from the gates' pre-activations: logistic(v) = 1 / (1 + e^-v) and
// tanh(v) = 2 / (1 + e^-2v) - 1, with the exponentials of a whole row taken at once.
void updateStates(float* preactivations, const float* cell, std::int64_t hidden, float* newHidden,
                  float* newCell) {
  float* g = preactivations;
  for (std::int64_t j = 0; j < 4 * hidden; ++j) g[j] = -g[j];
  for (std::int64_t j = 2 * hidden; j < 3 * hidden; ++j) g[j] *= 2.0f;
  kernels::expInPlace(g, static_cast<std::size_t>(4 * hidden));
  for (std::int64_t j = 0; j < hidden; ++j) {
    const float input = 1.0f / (1.0f + g[j]);
    const float forget = 1.0f / (1.0f + g[hidden + j]);
    const float candidate = 2.0f / (1.0f + g[2 * hidden + j]) - 1.0f;
    newCell[j] = forget * cell[j] + input * candidate;
    newHidden[j] = -2.0f * newCell[j];
  }
  kernels::expInPlace(newHidden, static_cast<std::size_t>(hidden));
  for (std::int64_t j = 0; j < hidden; ++j) {
    const float out = 1.0f / (1.0f + g[3 * hidden + j]);
    newHidden[j] = out * (2.0f / (1.0f + newHidden[j]) - 1.0f);
  }
}

// A decoding step is one row: it runs on the calling thread, where handing it to the pool would
// cost more than the work.
void runLstmCell(std::span<const TensorView> inputs, const TensorView& output, const Attributes&,
                 ThreadPool& pool) {
  const std::int64_t batch = inputs[0].shape[0], inSize = inputs[0].shape[1];
  const std::int64_t hidden = inputs[1].shape[1], gates = 4 * hidden;
  thread_local std::vector<float> copies[8];
  const float* x = denseFloats(inputs[0], copies[0], pool);
  const float* h = denseFloats(inputs[1], copies[1], pool);
  const float* c = denseFloats(inputs[2], copies[2], pool);
  const float* bias = denseFloats(inputs[5], copies[5], pool);
  const bool quantized = inputs.size() == 8;
  const GateWeights wInput =
      gateWeights(inputs[kInputWeights],
                  quantized ? denseFloats(inputs[6], copies[6], pool) : nullptr, copies[3], pool);
  const GateWeights wRecurrent =
      gateWeights(inputs[kRecurrentWeights],
                  quantized ? denseFloats(inputs[7], copies[7], pool) : nullptr, copies[4], pool);
  thread_local std::vector<float> preactivations, recurrent;
  preactivations.resize(static_cast<std::size_t>(gates));
  recurrent.resize(preactivations.size());
  float* newHidden = reinterpret_cast<float*>(output.data);
  float* newCell = newHidden + batch * hidden;
  for (std::int64_t b = 0; b < batch; ++b) {
    rowTimesWeights(x + b * inSize, wInput, inSize, gates, bias, preactivations.data());
    rowTimesWeights(h + b * hidden, wRecurrent, hidden, gates, nullptr, recurrent.data());
    for (std::int64_t j = 0; j < gates; ++j) preactivations[j] += recurrent[j];
    updateStates(preactivations.data(), c + b * hidden, hidden, newHidden + b * hidden,
                 newCell + b * hidden);
  }
}

constexpr OpTraits kLstmTraits{.weightStorageInputs =
                                   (1u << kInputWeights) | (1u << kRecurrentWeights)};

const OpDefinition kOps[] = {
    {"lstmCell", 6, 8, lstmCellOutputType, runLstmCell, kLstmTraits},
};

}  // namespace

std::span<const OpDefinition> recurrentOps() { return kOps; }

}  // namespace hushscribe::runtime::ops
