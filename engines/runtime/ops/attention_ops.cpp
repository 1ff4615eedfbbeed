// Attention: softmax(scale · q·kᵀ + bias)·v per batch and head, and the relative shift that turns
// scores against relative positions into scores against key positions.
#include <cmath>
#include <vector>

#include "engines/runtime/bfloat16.h"
#include "engines/runtime/kernels/attention_products.h"
#include "engines/runtime/kernels/bfloat16_rows.h"
#include "engines/runtime/kernels/gemm.h"
#include "engines/runtime/kernels/half_attention.h"
#include "engines/runtime/kernels/vector_math.h"
#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime::ops {
namespace {

// q [B, H, Tq, D], k and v [B, H, Tk, D], optional additive bias broadcast to [B, H, Tq, Tk]
// (a mask holds large negative values where a key is hidden). `scale` defaults to 1/√D. A
// nonzero kBfloat16ProductsAttribute lets both products round their operands to bfloat16 (sums
// and softmax stay float32): model builders set it where the weights are already that coarse.
// One query may attend over float16 keys and values, as a decoding step over the encoder's.
TensorType attentionOutputType(std::span<const TensorType> inputs, const Attributes&) {
  const auto& q = inputs[0].shape;
  const auto& k = inputs[1].shape;
  if (inputs[1].type == DataType::float16) {
    if (inputs[0].type != DataType::float32 || inputs[2].type != DataType::float16 ||
        (inputs.size() == 4 && inputs[3].type != DataType::float32) || q.size() != 4 || q[2] != 1) {
      throw OpError("attention over float16 keys and values takes one float32 query row");
    }
  } else {
    requireTypes(inputs, {DataType::float32}, "attention");
  }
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

// Scales the scores of a block of query rows of one head, adds their bias and turns them into
// attention weights, in place.
class ScoreNormalizer {
 public:
  ScoreNormalizer(std::span<const TensorView> inputs, float scale)
      : heads_(inputs[0].shape[1]), keys_(inputs[1].shape[2]), scale_(scale) {
    if (inputs.size() == 4) {
      const Shape& q = inputs[0].shape;
      bias_ = reinterpret_cast<const float*>(inputs[3].data);
      biasStrides_ = broadcastStrides(inputs[3], {q[0], q[1], q[2], keys_});
    }
  }

  void operator()(float* scores, std::int64_t head, std::int64_t from, std::int64_t rows) const {
    for (std::int64_t r = 0; r < rows; ++r) {
      const float* biasRow = bias_ ? bias_ + (head / heads_) * biasStrides_[0] +
                                         (head % heads_) * biasStrides_[1] +
                                         (from + r) * biasStrides_[2]
                                   : nullptr;
      if (biasRow && biasStrides_[3] != 1) {
        thread_local std::vector<float> gathered;
        gathered.resize(static_cast<std::size_t>(keys_));
        for (std::int64_t j = 0; j < keys_; ++j) {
          gathered[static_cast<std::size_t>(j)] = biasRow[j * biasStrides_[3]];
        }
        biasRow = gathered.data();
      }
      kernels::scaledSoftmaxInPlace(scores + r * keys_, static_cast<std::size_t>(keys_), scale_,
                                    biasRow);
    }
  }

 private:
  std::int64_t heads_, keys_;
  float scale_;
  const float* bias_ = nullptr;
  Strides biasStrides_;
};

// [B, H, T, D] rounded to bfloat16 into dense rows, read through its strides: each operand is
// rounded once per call rather than once per block of queries that reads it.
const std::uint16_t* roundedHeads(const TensorView& view, std::vector<std::uint16_t>& storage,
                                  ThreadPool& pool) {
  const Shape& shape = view.shape;
  const Strides& strides = view.strides;
  const std::int64_t rows = shape[2], depth = shape[3];
  storage.resize(static_cast<std::size_t>(view.count()));
  const float* source = reinterpret_cast<const float*>(view.data);
  std::uint16_t* rounded = storage.data();
  pool.parallelFor(shape[0] * shape[1], 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t head = begin; head < end; ++head) {
      const float* from = source + head / shape[1] * strides[0] + head % shape[1] * strides[1];
      std::uint16_t* to = rounded + head * rows * depth;
      for (std::int64_t t = 0; t < rows; ++t, to += depth) {
        const float* row = from + t * strides[2];
        if (strides[3] == 1) {
          kernels::roundToBfloat16(row, to, static_cast<std::size_t>(depth));
          continue;
        }
        for (std::int64_t p = 0; p < depth; ++p) to[p] = floatToBfloat16(row[p * strides[3]]);
      }
    }
  });
  return rounded;
}

// Where head `head` (batch-major) of a [B, H, T, D] view starts.
template <typename Element>
const Element* headStart(const TensorView& view, std::int64_t head) {
  return reinterpret_cast<const Element*>(view.data) + head / view.shape[1] * view.strides[0] +
         head % view.shape[1] * view.strides[1];
}

// One query per head against float16 keys and values, read where they lie; the heads are split
// over the pool, as each reads its own rows.
void attendOneQueryOverHalves(std::span<const TensorView> inputs, const ScoreNormalizer& normalize,
                              float* out, ThreadPool& pool) {
  const TensorView &query = inputs[0], &keys = inputs[1], &values = inputs[2];
  const std::int64_t heads = query.shape[0] * query.shape[1], depth = query.shape[3];
  const std::int64_t count = keys.shape[2];
  thread_local std::vector<std::uint16_t> denseCopies[2];
  const auto rows = [&](const TensorView& view, std::vector<std::uint16_t>& copy) {
    if (view.strides[3] == 1) return view;
    TensorView dense = view;
    copy.resize(static_cast<std::size_t>(view.count()));
    dense.data = reinterpret_cast<std::byte*>(copy.data());
    dense.strides = contiguousStrides(view.shape);
    copyElements(view, dense, pool);
    return dense;
  };
  const TensorView k = rows(keys, denseCopies[0]), v = rows(values, denseCopies[1]);
  pool.parallelFor(heads, 1, [&](std::int64_t begin, std::int64_t end) {
    thread_local std::vector<float> scores, q;
    scores.resize(static_cast<std::size_t>(count));
    q.resize(static_cast<std::size_t>(depth));
    for (std::int64_t head = begin; head < end; ++head) {
      const float* queryRow = headStart<float>(query, head);
      for (std::int64_t i = 0; i < depth; ++i) q[i] = queryRow[i * query.strides[3]];
      kernels::halfScores(q.data(), headStart<std::uint16_t>(k, head), count, depth, k.strides[2],
                          scores.data());
      normalize(scores.data(), head, 0, 1);
      kernels::halfWeightedSum(scores.data(), headStart<std::uint16_t>(v, head), count, depth,
                               v.strides[2], out + head * depth);
    }
  });
}

// Below this many queries, rounding the keys and values to bfloat16 costs more than the faster
// products save (a decoding step's cross-attention has one).
constexpr std::int64_t kFewestQueriesForBfloat16 = 16;

void runAttention(std::span<const TensorView> inputs, const TensorView& output,
                  const Attributes& attributes, ThreadPool& pool) {
  const Shape& shape = inputs[0].shape;
  const std::int64_t heads = shape[0] * shape[1], queries = shape[2], depth = shape[3];
  const std::int64_t keys = inputs[1].shape[2];
  const ScoreNormalizer normalize(
      inputs, static_cast<float>(floatAttribute(attributes, "scale",
                                                1.0 / std::sqrt(static_cast<double>(depth)))));
  const bool inBfloat16 = intAttribute(attributes, kBfloat16ProductsAttribute, 0) != 0 &&
                          queries >= kFewestQueriesForBfloat16 &&
                          kernels::hasBfloat16AttentionProducts();
  float* out = reinterpret_cast<float*>(output.data);
  if (inputs[1].type == DataType::float16)
    return attendOneQueryOverHalves(inputs, normalize, out, pool);
  // Work items are blocks of query rows of one head, small enough to keep the scores in cache.
  const std::int64_t rowBlock = std::max<std::int64_t>(1, std::min<std::int64_t>(queries, 64));
  const std::int64_t blocksPerHead = (queries + rowBlock - 1) / rowBlock;
  const std::int64_t items = heads * blocksPerHead;
  const auto forEachBlock = [&](std::int64_t grain, const auto& attend) {
    pool.parallelFor(items, grain, [&](std::int64_t begin, std::int64_t end) {
      thread_local std::vector<float> scores;
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t head = item / blocksPerHead;
        const std::int64_t from = item % blocksPerHead * rowBlock;
        const std::int64_t rows = std::min(queries, from + rowBlock) - from;
        scores.resize(static_cast<std::size_t>(rows * keys));
        attend(scores.data(), head, from, rows);
      }
    });
  };

  if (inBfloat16) {
    thread_local std::vector<std::uint16_t> rounded[3];
    const std::uint16_t* q = roundedHeads(inputs[0], rounded[0], pool);
    const std::uint16_t* k = roundedHeads(inputs[1], rounded[1], pool);
    const std::uint16_t* v = roundedHeads(inputs[2], rounded[2], pool);
    forEachBlock(1, [&](float* scores, std::int64_t head, std::int64_t from, std::int64_t rows) {
      thread_local std::vector<std::uint16_t> weights;
      weights.resize(static_cast<std::size_t>(rows * keys));
      kernels::bfloat16Scores(q + (head * queries + from) * depth, k + head * keys * depth, rows,
                              keys, depth, scores);
      normalize(scores, head, from, rows);
      kernels::roundToBfloat16(scores, weights.data(), weights.size());
      kernels::bfloat16WeightedSum(weights.data(), v + head * keys * depth, rows, keys, depth,
                                   out + (head * queries + from) * depth);
    });
    return;
  }

  thread_local std::vector<float> copies[3];
  const float* q = denseFloats(inputs[0], copies[0], pool);
  const float* k = denseFloats(inputs[1], copies[1], pool);
  const float* v = denseFloats(inputs[2], copies[2], pool);
  // A decoding step's attention is too small to be worth waking a worker for.
  // (In floating point: the product of four sizes can pass the range of an integer.)
  const bool small = static_cast<double>(heads * queries * depth) * static_cast<double>(keys) <
                     static_cast<double>(std::int64_t{1} << 18);
  forEachBlock(small ? items : 1, [&](float* scores, std::int64_t head, std::int64_t from,
                                      std::int64_t rows) {
    const float* qh = q + (head * queries + from) * depth;
    const float* kh = k + head * keys * depth;
    const float* vh = v + head * keys * depth;
    kernels::gemm({rows, keys, depth, {qh, depth, 1}, {kh, 1, depth}, scores, keys, nullptr});
    normalize(scores, head, from, rows);
    kernels::gemm({rows,
                   depth,
                   keys,
                   {scores, keys, 1},
                   {vh, depth, 1},
                   out + (head * queries + from) * depth,
                   depth,
                   nullptr});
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
