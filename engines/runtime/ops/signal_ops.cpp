// Ops of audio front ends and of inputs with a valid length: padding, overlapping frames,
// per-feature normalisation over the valid frames, and masks built from a length.
#include <algorithm>
#include <cmath>

#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime::ops {
namespace {

// pad: `padding` holds the count before each axis, then the count after each axis. `mode` 0
// fills with `value`, 1 mirrors the input without repeating the edge element.
TensorType padOutputType(std::span<const TensorType> inputs, const Attributes& attributes) {
  requireTypes(inputs, {DataType::float16, DataType::float32, DataType::float64, DataType::int32},
               "pad");
  const auto padding = sizesAttribute(attributes, "padding", 0, std::nullopt);
  const auto& shape = inputs[0].shape;
  if (padding.size() != 2 * shape.size()) throw OpError("pad needs a begin and end per axis");
  const auto mode = intAttribute(attributes, "mode", 0);
  if (mode != 0 && mode != 1) throw OpError("pad mode must be 0 (constant) or 1 (reflect)");
  Shape result = shape;
  for (std::size_t d = 0; d < shape.size(); ++d) {
    const auto before = padding[d], after = padding[d + shape.size()];
    if (mode == 1 && (before >= shape[d] || after >= shape[d]) && (before > 0 || after > 0)) {
      throw OpError("reflect padding must be shorter than the axis it mirrors");
    }
    result[d] += before + after;
  }
  return {inputs[0].type, result};
}

void runPad(std::span<const TensorView> inputs, const TensorView& output,
            const Attributes& attributes, ThreadPool& pool) {
  const TensorView& x = inputs[0];
  const auto padding = intsAttribute(attributes, "padding");
  const bool reflect = intAttribute(attributes, "mode", 0) == 1;
  const double value = floatAttribute(attributes, "value", 0.0);
  const std::size_t rank = x.rank();
  const std::int64_t width = static_cast<std::int64_t>(elementSize(x.type));
  // The input's own block inside the output.
  TensorView inner{output.type, x.shape, output.strides, output.data};
  for (std::size_t d = 0; d < rank; ++d) inner.data += padding[d] * output.strides[d] * width;
  if (!reflect) {
    const std::int64_t count = output.count();
    for (std::int64_t i = 0; i < count; ++i) storeFromDouble(output.type, output.data, i, value);
  }
  if (x.count() > 0) copyElements(x, inner, pool);
  if (!reflect) return;
  // Axis by axis, the margins mirror what is already in place along that axis.
  Shape done = x.shape;
  std::byte* origin = inner.data;
  for (std::size_t d = 0; d < rank; ++d) {
    const std::int64_t before = padding[d], after = padding[d + rank], size = x.shape[d];
    TensorView line{output.type, done, output.strides, origin};
    line.shape[d] = 1;
    for (std::int64_t i = 1; i <= before; ++i) {
      TensorView from = line, to = line;
      from.data += i * output.strides[d] * width;
      to.data -= i * output.strides[d] * width;
      copyElements(from, to, pool);
    }
    for (std::int64_t i = 1; i <= after; ++i) {
      TensorView from = line, to = line;
      from.data += (size - 1 - i) * output.strides[d] * width;
      to.data += (size - 1 + i) * output.strides[d] * width;
      copyElements(from, to, pool);
    }
    done[d] += before + after;
    origin -= before * output.strides[d] * width;
  }
}

// frame: [..., N] → [..., F, length] of windows `hop` apart, F = (N - length) / hop + 1.
TensorType frameOutputType(std::span<const TensorType> inputs, const Attributes& attributes) {
  const auto length = sizeAttribute(attributes, "length", 1, std::nullopt);
  const auto hop = sizeAttribute(attributes, "hop", 1, std::nullopt);
  Shape shape = inputs[0].shape;
  if (shape.empty() || shape.back() < length) {
    throw OpError("frame needs a signal at least one frame long");
  }
  const std::int64_t frames = (shape.back() - length) / hop + 1;
  shape.back() = frames;
  shape.push_back(length);
  return {inputs[0].type, shape};
}

void runFrame(std::span<const TensorView> inputs, const TensorView& output,
              const Attributes& attributes, ThreadPool& pool) {
  const TensorView& x = inputs[0];
  TensorView windows{x.type, output.shape, x.strides, x.data};
  // A hop past the signal makes one frame; kept to the signal's length, it makes the same one
  // without a stride that could overflow.
  const std::int64_t hop = std::min(intAttribute(attributes, "hop"), x.shape.back());
  windows.strides.back() = x.strides.back() * hop;
  windows.strides.push_back(x.strides.back());
  copyElements(windows, output, pool);
}

// lengthNormalize: x [B, C, T] float32 and lengths [B] int32. Each channel is brought to zero mean
// and unit (sample) standard deviation over its first `length` frames; later frames become 0.
TensorType lengthNormalizeOutputType(std::span<const TensorType> inputs, const Attributes&) {
  if (inputs[0].type != DataType::float32 || inputs[0].shape.size() != 3 ||
      inputs[1].type != DataType::int32 || inputs[1].shape != Shape{inputs[0].shape[0]}) {
    throw OpError("lengthNormalize takes float32 [B, C, T] and int32 lengths [B]");
  }
  return inputs[0];
}

std::int64_t clampedLength(const TensorView& lengths, std::int64_t b, std::int64_t limit) {
  const auto value = *elementPointer<std::int32_t>(lengths.data, b * lengths.strides[0]);
  return std::clamp<std::int64_t>(value, 0, limit);
}

void runLengthNormalize(std::span<const TensorView> inputs, const TensorView& output,
                        const Attributes& attributes, ThreadPool& pool) {
  const TensorView& x = inputs[0];
  const std::int64_t channels = x.shape[1], frames = x.shape[2];
  const double epsilon = floatAttribute(attributes, "epsilon", 1e-5);
  pool.parallelFor(x.shape[0] * channels, 8, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t lane = begin; lane < end; ++lane) {
      const std::int64_t b = lane / channels, c = lane % channels;
      const std::int64_t valid = clampedLength(inputs[1], b, frames);
      const float* in = elementPointer<float>(x.data, b * x.strides[0] + c * x.strides[1]);
      float* out = elementPointer<float>(output.data, lane * frames);
      double sum = 0;
      for (std::int64_t t = 0; t < valid; ++t) sum += in[t * x.strides[2]];
      const double mean = valid > 0 ? sum / static_cast<double>(valid) : 0.0;
      double squares = 0;
      for (std::int64_t t = 0; t < valid; ++t) {
        const double d = in[t * x.strides[2]] - mean;
        squares += d * d;
      }
      const double deviation =
          valid > 1 ? std::sqrt(squares / static_cast<double>(valid - 1)) : 0.0;
      const double inverse = 1.0 / (deviation + epsilon);
      for (std::int64_t t = 0; t < frames; ++t) {
        out[t] = t < valid ? static_cast<float>((in[t * x.strides[2]] - mean) * inverse) : 0.0f;
      }
    }
  });
}

// lengthMask: lengths [B] int32 → float32 [B, `size`] holding `inside` before the length and
// `outside` from it on (0 and a large negative number make an additive attention mask, 1 and 0
// a multiplicative one).
TensorType lengthMaskOutputType(std::span<const TensorType> inputs, const Attributes& attributes) {
  if (inputs[0].type != DataType::int32 || inputs[0].shape.size() != 1) {
    throw OpError("lengthMask takes int32 lengths [B]");
  }
  const auto size = sizeAttribute(attributes, "size", 1, std::nullopt);
  return {DataType::float32, {inputs[0].shape[0], size}};
}

void runLengthMask(std::span<const TensorView> inputs, const TensorView& output,
                   const Attributes& attributes, ThreadPool&) {
  const auto inside = static_cast<float>(floatAttribute(attributes, "inside", 0.0));
  const auto outside = static_cast<float>(floatAttribute(attributes, "outside", -1e4));
  const std::int64_t size = output.shape[1];
  float* out = reinterpret_cast<float*>(output.data);
  for (std::int64_t b = 0; b < output.shape[0]; ++b) {
    const std::int64_t valid = clampedLength(inputs[0], b, size);
    for (std::int64_t t = 0; t < size; ++t) out[b * size + t] = t < valid ? inside : outside;
  }
}

const OpDefinition kOps[] = {
    {"pad", 1, 1, padOutputType, runPad},
    {"frame", 1, 1, frameOutputType, runFrame},
    {"lengthNormalize", 2, 2, lengthNormalizeOutputType, runLengthNormalize},
    {"lengthMask", 1, 1, lengthMaskOutputType, runLengthMask},
};

}  // namespace

std::span<const OpDefinition> signalOps() { return kOps; }

}  // namespace hushscribe::runtime::ops
