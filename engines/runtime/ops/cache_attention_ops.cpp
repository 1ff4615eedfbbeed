// One query's attention over a key/value cache kept outside the model: a decoding step reads the
// filled columns of the cache where they lie, in the cache's own precision, and this step's key
// and value from the graph, so no step copies, widens or merges the whole cache.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engines/runtime/element_access.h"
#include "engines/runtime/kernels/vector_math.h"
#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime::ops {
namespace {

enum Input : std::size_t { kQuery, kKeyCache, kValueCache, kKey, kValue, kLength, kBias };

// q, key and value [1, D] float32 with D = heads × depth; the caches [1, E, 1, S] float16 or
// float32, whose rows firstRow ..< firstRow + D are this layer's; length [1] int32; optional
// bias [1, S] of either float type. Result [1, D] float32.
TensorType cacheAttentionOutputType(std::span<const TensorType> inputs,
                                    const Attributes& attributes) {
  const auto& q = inputs[kQuery];
  const std::int64_t heads = sizeAttribute(attributes, "heads", 1, std::nullopt);
  const std::int64_t firstRow = sizeAttribute(attributes, "firstRow", 0, 0);
  const auto isRow = [&](const TensorType& t) {
    return t.type == DataType::float32 && t.shape == q.shape;
  };
  if (q.type != DataType::float32 || q.shape.size() != 2 || q.shape[0] != 1 ||
      q.shape[1] % heads != 0 || !isRow(inputs[kKey]) || !isRow(inputs[kValue])) {
    throw OpError("cacheAttention takes q, key and value float32 [1, heads × depth]");
  }
  const auto& cache = inputs[kKeyCache];
  if (cache.shape.size() != 4 || cache.shape[0] != 1 || cache.shape[2] != 1 ||
      (cache.type != DataType::float16 && cache.type != DataType::float32) ||
      inputs[kValueCache] != cache) {
    throw OpError("cacheAttention takes key and value caches of one float type [1, E, 1, S]");
  }
  if (firstRow + q.shape[1] > cache.shape[1]) {
    throw OpError("cacheAttention rows " + std::to_string(firstRow) + " ..< " +
                  std::to_string(firstRow + q.shape[1]) + " lie outside the cache's " +
                  std::to_string(cache.shape[1]));
  }
  if (inputs[kLength] != TensorType{DataType::int32, {1}}) {
    throw OpError("cacheAttention takes the cache length as int32 [1]");
  }
  if (inputs.size() > kBias &&
      (inputs[kBias].shape != Shape{1, cache.shape[3]} ||
       (inputs[kBias].type != DataType::float16 && inputs[kBias].type != DataType::float32))) {
    throw OpError("cacheAttention takes a float bias [1, S]");
  }
  return q;
}

// `count` elements of a float row at `data`, `stride` elements apart, into `out` as floats.
void loadFloats(DataType type, const std::byte* data, std::int64_t stride, std::int64_t count,
                float* out) {
  if (type == DataType::float16 && stride == 1) {
    halvesToFloats(reinterpret_cast<const std::uint16_t*>(data), out,
                   static_cast<std::size_t>(count));
  } else if (type == DataType::float32 && stride == 1) {
    std::memcpy(out, data, static_cast<std::size_t>(count) * sizeof(float));
  } else if (type == DataType::float16) {
    const auto* halves = reinterpret_cast<const Half*>(data);
    for (std::int64_t j = 0; j < count; ++j) out[j] = loadElement(halves + j * stride);
  } else {
    const auto* floats = reinterpret_cast<const float*>(data);
    for (std::int64_t j = 0; j < count; ++j) out[j] = floats[j * stride];
  }
}

// Where row `row` of a [1, E, 1, S] cache starts.
const std::byte* cacheRow(const TensorView& cache, std::int64_t row) {
  return cache.data + row * cache.strides[1] * static_cast<std::int64_t>(elementSize(cache.type));
}

void runCacheAttention(std::span<const TensorView> inputs, const TensorView& output,
                       const Attributes& attributes, ThreadPool& pool) {
  const TensorView &keyCache = inputs[kKeyCache], &valueCache = inputs[kValueCache];
  const std::int64_t width = inputs[kQuery].shape[1];
  const std::int64_t heads = intAttribute(attributes, "heads");
  const std::int64_t firstRow = intAttribute(attributes, "firstRow", 0);
  const std::int64_t depth = width / heads, positions = keyCache.shape[3];
  const auto scale = static_cast<float>(
      floatAttribute(attributes, "scale", 1.0 / std::sqrt(static_cast<double>(depth))));
  const std::int32_t length = *reinterpret_cast<const std::int32_t*>(inputs[kLength].data);
  if (length < 0 || length >= positions) {
    throw OpError("cache length " + std::to_string(length) + " leaves no room in the cache's " +
                  std::to_string(positions) + " positions for this step");
  }
  thread_local std::vector<float> copies[3];
  const float* q = denseFloats(inputs[kQuery], copies[0], pool);
  const float* key = denseFloats(inputs[kKey], copies[1], pool);
  const float* value = denseFloats(inputs[kValue], copies[2], pool);
  // The cached positions, then this step's.
  const std::int64_t attended = length + 1;
  thread_local std::vector<float> bias;
  bias.clear();
  if (inputs.size() > kBias) {
    bias.resize(static_cast<std::size_t>(attended));
    loadFloats(inputs[kBias].type, inputs[kBias].data, inputs[kBias].strides[1], attended,
               bias.data());
  }
  float* out = reinterpret_cast<float*>(output.data);
  // A decoding step of a small model is too little work to be worth waking a worker for.
  const bool small = static_cast<double>(width) * static_cast<double>(attended) <
                     static_cast<double>(std::int64_t{1} << 18);
  pool.parallelFor(heads, small ? heads : 1, [&](std::int64_t begin, std::int64_t end) {
    thread_local std::vector<float> scores, row;
    scores.resize(static_cast<std::size_t>(attended));
    row.resize(static_cast<std::size_t>(length));
    for (std::int64_t head = begin; head < end; ++head) {
      const std::int64_t first = head * depth;
      std::fill(scores.begin(), scores.end(), 0.0f);
      for (std::int64_t i = first; i < first + depth; ++i) {
        loadFloats(keyCache.type, cacheRow(keyCache, firstRow + i), keyCache.strides[3], length,
                   row.data());
        for (std::int64_t j = 0; j < length; ++j) scores[j] += q[i] * row[j];
        scores[length] += q[i] * key[i];
      }
      kernels::scaledSoftmaxInPlace(scores.data(), static_cast<std::size_t>(attended), scale,
                                    bias.empty() ? nullptr : bias.data());
      for (std::int64_t i = first; i < first + depth; ++i) {
        loadFloats(valueCache.type, cacheRow(valueCache, firstRow + i), valueCache.strides[3],
                   length, row.data());
        float sum = scores[length] * value[i];
        for (std::int64_t j = 0; j < length; ++j) sum += scores[j] * row[j];
        out[i] = sum;
      }
    }
  });
}

const OpDefinition kOps[] = {
    {"cacheAttention", 6, 7, cacheAttentionOutputType, runCacheAttention},
};

}  // namespace

std::span<const OpDefinition> cacheAttentionOps() { return kOps; }

}  // namespace hushscribe::runtime::ops
