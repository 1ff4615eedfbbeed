// lstmCell: one step of a long short-term memory layer, gates in the order input, forget, cell,
// output. Inputs x [B, I], h [B, H], c [B, H], input weights [4H, I], recurrent weights [4H, H],
// bias [4H]; the result stacks the new hidden and cell states as [2, B, H].
#include <cmath>
#include <vector>

#include "engines/runtime/kernels/gemm.h"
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

float logistic(float v) { return 1.0f / (1.0f + std::exp(-v)); }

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
  thread_local std::vector<float> pre, recurrent;
  pre.resize(static_cast<std::size_t>(batch * gates));
  recurrent.resize(pre.size());
  // Both products stream their weights once; the gate columns are shared out between threads.
  const std::int64_t bands =
      std::max<std::int64_t>(1, std::min<std::int64_t>(pool.threadCount(), gates / 64));
  const std::int64_t bandSize = (gates + bands - 1) / bands;
  float* preData = pre.data();
  float* recurrentData = recurrent.data();
  pool.parallelFor(bands, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t band = begin; band < end; ++band) {
      const std::int64_t from = band * bandSize, to = std::min(gates, from + bandSize);
      if (from >= to) continue;
      kernels::gemm({batch,
                     to - from,
                     inSize,
                     {x, inSize, 1},
                     {wInput + from * inSize, 1, inSize},
                     preData + from,
                     gates,
                     bias + from});
      kernels::gemm({batch,
                     to - from,
                     hidden,
                     {h, hidden, 1},
                     {wRecurrent + from * hidden, 1, hidden},
                     recurrentData + from,
                     gates,
                     nullptr});
    }
  });
  float* newHidden = reinterpret_cast<float*>(output.data);
  float* newCell = newHidden + batch * hidden;
  for (std::int64_t b = 0; b < batch; ++b) {
    const float* g = preData + b * gates;
    const float* r = recurrentData + b * gates;
    for (std::int64_t j = 0; j < hidden; ++j) {
      const float input = logistic(g[j] + r[j]);
      const float forget = logistic(g[hidden + j] + r[hidden + j]);
      const float candidate = std::tanh(g[2 * hidden + j] + r[2 * hidden + j]);
      const float out = logistic(g[3 * hidden + j] + r[3 * hidden + j]);
      const float cell = forget * c[b * hidden + j] + input * candidate;
      newCell[b * hidden + j] = cell;
      newHidden[b * hidden + j] = out * std::tanh(cell);
    }
  }
}

const OpDefinition kOps[] = {
    {"lstmCell", 6, 6, lstmCellOutputType, runLstmCell},
};

}  // namespace

std::span<const OpDefinition> recurrentOps() { return kOps; }

}  // namespace hushscribe::runtime::ops
