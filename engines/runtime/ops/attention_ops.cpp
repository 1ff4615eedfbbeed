// Attention: softmax(scale · q·kᵀ + bias)·v per batch and head, and the relative shift that turns
// scores against relative positions into scores against key positions.
#include <cmath>
#include <vector>

#include "engines/runtime/kernels/gemm.h"
#include "engines/runtime/kernels/vector_math.h"
#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime::ops {
namespace {

// q [B, H, Tq, D], k and v [B, H, Tk, D], optional additive bias broadcast to [B, H, Tq, Tk]
// (a mask holds large negative values where a key is hidden). `scale` defaults to 1/√D.
TensorType attentionOutputType(std::span<const TensorType> inputs, const Attributes&) {
  requireTypes(inputs, {DataType::float32}, "attention");
  const auto& q = inputs[0].shape;
  const auto& k = inputs[1].shape;
  if (q.size() != 4 || k.size() != 4 || inputs[2].shape != k || k[0] != q[0] || k[1] != q[1] ||
      k[3] != q[3]) {
    throw OpError("attention takes q [B, H, Tq, D] and k, v [B, H, Tk, D]");
  }
  if (inputs.size() == 4) {
    const Shape scores{q[0], q[1], q[2], k[2]};
    if (broadcastShapes(inputs[3].shape, scores) != scores) {
      throw OpError("attention bias " + describeShape(inputs[3].shape) +
                    " does not broadcast to the scores " + describeShape(scores));
    }
  }
  return inputs[0];
}

void runAttention(std::span<const TensorView> inputs, const TensorView& output,
                  const Attributes& attributes, ThreadPool& pool) {
  const Shape& shape = inputs[0].shape;
  const std::int64_t heads = shape[0] * shape[1], queries = shape[2], depth = shape[3];
  const std::int64_t keys = inputs[1].shape[2];
  const auto scale = static_cast<float>(
      floatAttribute(attributes, "scale", 1.0 / std::sqrt(static_cast<double>(depth))));
  thread_local std::vector<float> copies[3];
  const float* q = denseFloats(inputs[0], copies[0], pool);
  const float* k = denseFloats(inputs[1], copies[1], pool);
  const float* v = denseFloats(inputs[2], copies[2], pool);
  Strides biasStrides;
  if (inputs.size() == 4) {
    biasStrides = broadcastStrides(inputs[3], {shape[0], shape[1], queries, keys});
  }
  const float* bias = inputs.size() == 4 ? reinterpret_cast<const float*>(inputs[3].data) : nullptr;
  float* out = reinterpret_cast<float*>(output.data);
  // Work items are blocks of query rows of one head, small enough to keep the scores in cache.
  const std::int64_t rowBlock = std::max<std::int64_t>(1, std::min<std::int64_t>(queries, 64));
  const std::int64_t blocksPerHead = (queries + rowBlock - 1) / rowBlock;
  // A decoding step's attention is too small to be worth waking a worker for.
  // (In floating point: the product of four sizes can pass the range of an integer.)
  const bool small = static_cast<double>(heads * queries * depth) * static_cast<double>(keys) <
                     static_cast<double>(std::int64_t{1} << 18);
  const std::int64_t items = heads * blocksPerHead;
  pool.parallelFor(items, small ? items : 1, [&](std::int64_t begin, std::int64_t end) {
    thread_local std::vector<float> scores;
    for (std::int64_t item = begin; item < end; ++item) {
      const std::int64_t head = item / blocksPerHead;
      const std::int64_t from = item % blocksPerHead * rowBlock;
      const std::int64_t rows = std::min(queries, from + rowBlock) - from;
      scores.resize(static_cast<std::size_t>(rows * keys));
      const float* qh = q + (head * queries + from) * depth;
      const float* kh = k + head * keys * depth;
      const float* vh = v + head * keys * depth;
      kernels::gemm(
          {rows, keys, depth, {qh, depth, 1}, {kh, 1, depth}, scores.data(), keys, nullptr});
      for (std::int64_t r = 0; r < rows; ++r) {
        float* row = scores.data() + r * keys;
        const std::int64_t biasOffset = bias ? (head / shape[1]) * biasStrides[0] +
                                                   (head % shape[1]) * biasStrides[1] +
                                                   (from + r) * biasStrides[2]
                                             : 0;
        const float* biasRow = bias ? bias + biasOffset : nullptr;
        if (biasRow && biasStrides[3] != 1) {
          thread_local std::vector<float> gathered;
          gathered.resize(static_cast<std::size_t>(keys));
          for (std::int64_t j = 0; j < keys; ++j) {
            gathered[static_cast<std::size_t>(j)] = biasRow[j * biasStrides[3]];
          }
          biasRow = gathered.data();
        }
        kernels::scaledSoftmaxInPlace(row, static_cast<std::size_t>(keys), scale, biasRow);
      }
      kernels::gemm({rows,
                     depth,
                     keys,
                     {scores.data(), keys, 1},
                     {vh, depth, 1},
                     out + (head * queries + from) * depth,
                     depth,
                     nullptr});
    }
  });
}

// x [..., T, 2T - 1] of scores against relative positions T-1 … -(T-1) becomes [..., T, T] of
// scores against key positions: out[i][j] = x[i][T - 1 - i + j].
TensorType relativeShiftOutputType(std::span<const TensorType> inputs, const Attributes&) {
  const Shape& shape = inputs[0].shape;
  if (shape.size() < 2 || shape.back() != 2 * shape[shape.size() - 2] - 1) {
    throw OpError("relativeShift takes [..., T, 2T - 1], got " + describeShape(shape));
  }
  Shape result = shape;
  result.back() = shape[shape.size() - 2];
  return {inputs[0].type, result};
}

void runRelativeShift(std::span<const TensorView> inputs, const TensorView& output,
                      const Attributes&, ThreadPool& pool) {
  const TensorView& x = inputs[0];
  const std::size_t r = x.rank();
  const std::int64_t t = x.shape[r - 2];
  TensorView shifted = x;
  shifted.shape.back() = t;
  shifted.strides[r - 2] = x.strides[r - 2] - x.strides[r - 1];
  shifted.data += (t - 1) * x.strides[r - 1] * static_cast<std::int64_t>(elementSize(x.type));
  copyElements(shifted, output, pool);
}

const OpDefinition kOps[] = {
    {"attention", 3, 4, attentionOutputType, runAttention, {.worthMemoizing = true}},
    {"relativeShift", 1, 1, relativeShiftOutputType, runRelativeShift},
};

}  // namespace

std::span<const OpDefinition> attentionOps() { return kOps; }

}  // namespace hushscribe::runtime::ops
