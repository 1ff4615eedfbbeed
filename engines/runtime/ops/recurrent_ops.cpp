// lstmCell: one step of a long short-term memory layer, gates in the order input, forget, cell,
// output. Inputs x [B, I], h [B, H], c [B, H], input weights [4H, I], recurrent weights [4H, H],
// bias [4H]; the result stacks the new hidden and cell states as [2, B, H].
#include <vector>

#include "engines/runtime/kernels/gemm.h"
#include "engines/runtime/kernels/vector_math.h"
#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime::ops {
namespace {

TensorType lstmCellOutputType(std::span<const TensorType> inputs, const Attributes&) {
  requireTypes(inputs, {DataType::float32}, "lstmCell");
  const auto& x = inputs[0].shape;
  const auto& h = inputs[1].shape;
  if (x.size() != 2 || h.size() != 2 || h[0] != x[0]) {
    throw OpError("lstmCell takes x [B, I] and states [B, H]");
  }
  const std::int64_t hidden = h[1];
  if (inputs[2].shape != h || inputs[3].shape != Shape{4 * hidden, x[1]} ||
      inputs[4].shape != Shape{4 * hidden, hidden} || inputs[5].shape != Shape{4 * hidden}) {
    throw OpError("lstmCell weights must be [4H, I], [4H, H] and bias [4H] for H = " +
                  std::to_string(hidden));
  }
  return {DataType::float32, {2, x[0], hidden}};
}

// out[j] = Σ_p row[p] · weights[j][p] (+ bias[j]) for the n rows of weights, each k long: every
// weight is read once.
void rowTimesWeights(const float* row, const float* weights, std::int64_t k, std::int64_t n,
                     const float* bias, float* out) {
  if (kernels::hasReducedWeightsKernel()) {
    kernels::rowTimesReducedWeights(
        {row, weights, kernels::WeightStorage::float32, k, k, n, nullptr, bias, out});
  } else {
    kernels::gemm({1, n, k, {row, k, 1}, {weights, 1, k}, out, n, bias});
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
  thread_local std::vector<float> copies[6];
  const float* x = denseFloats(inputs[0], copies[0], pool);
  const float* h = denseFloats(inputs[1], copies[1], pool);
  const float* c = denseFloats(inputs[2], copies[2], pool);
  const float* wInput = denseFloats(inputs[3], copies[3], pool);
  const float* wRecurrent = denseFloats(inputs[4], copies[4], pool);
  const float* bias = denseFloats(inputs[5], copies[5], pool);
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

const OpDefinition kOps[] = {
    {"lstmCell", 6, 6, lstmCellOutputType, runLstmCell},
};

}  // namespace

std::span<const OpDefinition> recurrentOps() { return kOps; }

}  // namespace hushscribe::runtime::ops
