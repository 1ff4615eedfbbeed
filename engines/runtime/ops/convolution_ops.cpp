// convolution: 1-D ([N, C, L]) and 2-D ([N, C, H, W]) cross-correlation with strides, zero
// padding and channel groups. Depthwise convolutions (one input and one output channel per group)
// run as direct loops; every other form lays the receptive fields out as columns and multiplies
// them by the weights, on the gemm kernel, or directly when the fields hold only a few taps.
#include <algorithm>
#include <vector>

#include "engines/runtime/kernels/gemm.h"
#include "engines/runtime/kernels/shallow_product.h"
#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/op.h"
#include "engines/runtime/size_limits.h"

namespace hushscribe::runtime::ops {
namespace {

// Geometry of one convolution, 1-D problems seen as 2-D with a height of 1.
struct ConvolutionShape {
  std::int64_t batch, inChannels, outChannels, groups;
  std::int64_t inHeight, inWidth, kernelHeight, kernelWidth;
  std::int64_t strideHeight, strideWidth, padTop, padLeft;
  std::int64_t outHeight, outWidth;
  std::int64_t groupIn() const { return inChannels / groups; }
  std::int64_t groupOut() const { return outChannels / groups; }
  // One input and one output channel per group: each output plane is its own input plane's
  // taps, summed in place. Several outputs over one input share that input's receptive fields,
  // which are then laid out once as columns.
  bool depthwise() const { return groupIn() == 1 && groupOut() == 1; }
};

ConvolutionShape convolutionShape(const Shape& input, const Shape& weight,
                                  const Attributes& attributes) {
  const std::size_t spatial = input.size() - 2;
  if ((spatial != 1 && spatial != 2) || weight.size() != input.size()) {
    throw OpError("convolution takes [N, C, L] or [N, C, H, W] input and weights of equal rank");
  }
  const auto strides =
      sizesAttribute(attributes, "strides", 1, std::vector<std::int64_t>(spatial, 1));
  const auto padding =
      sizesAttribute(attributes, "padding", 0, std::vector<std::int64_t>(2 * spatial, 0));
  if (strides.size() != spatial || padding.size() != 2 * spatial) {
    throw OpError("convolution needs one stride per spatial axis and padding begin/end for each");
  }
  ConvolutionShape s{};
  s.batch = input[0];
  s.inChannels = input[1];
  s.outChannels = weight[0];
  s.groups = sizeAttribute(attributes, "groups", 1, 1);
  const bool twoD = spatial == 2;
  s.inHeight = twoD ? input[2] : 1;
  s.inWidth = input.back();
  s.kernelHeight = twoD ? weight[2] : 1;
  s.kernelWidth = weight.back();
  s.strideHeight = twoD ? strides[0] : 1;
  s.strideWidth = strides.back();
  s.padTop = twoD ? padding[0] : 0;
  s.padLeft = padding[twoD ? 1 : 0];
  const std::int64_t padBottom = twoD ? padding[2] : 0;
  const std::int64_t padRight = padding[twoD ? 3 : 1];
  if (s.kernelHeight < 1 || s.kernelWidth < 1) {
    throw OpError("convolution weights " + describeShape(weight) + " hold an empty kernel");
  }
  if (s.inChannels % s.groups != 0 || s.outChannels % s.groups != 0 || weight[1] != s.groupIn()) {
    throw OpError("convolution weights " + describeShape(weight) + " do not fit " +
                  std::to_string(s.inChannels) + " input channels in " + std::to_string(s.groups) +
                  " groups");
  }
  const std::int64_t paddedHeight = s.inHeight + s.padTop + padBottom;
  const std::int64_t paddedWidth = s.inWidth + s.padLeft + padRight;
  if (paddedHeight < s.kernelHeight || paddedWidth < s.kernelWidth) {
    throw OpError("convolution kernel is larger than its padded input");
  }
  s.outHeight = (paddedHeight - s.kernelHeight) / s.strideHeight + 1;
  s.outWidth = (paddedWidth - s.kernelWidth) / s.strideWidth + 1;
  return s;
}

// The receptive fields of one group as runConvolution lays them out, when it does.
std::uint64_t convolutionScratchBytes(std::span<const TensorType> inputs,
                                      const Attributes& attributes) {
  const ConvolutionShape s = convolutionShape(inputs[0].shape, inputs[1].shape, attributes);
  if (s.depthwise()) return 0;
  return tensorBytes(DataType::float32,
                     {s.groupIn(), s.kernelHeight, s.kernelWidth, s.outHeight, s.outWidth});
}

TensorType convolutionOutputType(std::span<const TensorType> inputs, const Attributes& attributes) {
  requireTypes(inputs, {DataType::float32}, "convolution");
  const ConvolutionShape s = convolutionShape(inputs[0].shape, inputs[1].shape, attributes);
  if (convolutionScratchBytes(inputs, attributes) > kMaximumTensorBytes) {
    throw OpError("convolution of " + describeShape(inputs[0].shape) + " by " +
                  describeShape(inputs[1].shape) + " needs receptive fields larger than " +
                  std::to_string(kMaximumTensorBytes) + " bytes");
  }
  if (inputs.size() == 3 && inputs[2].shape != Shape{s.outChannels}) {
    throw OpError("convolution bias must have shape [" + std::to_string(s.outChannels) + "]");
  }
  Shape shape{s.batch, s.outChannels};
  if (inputs[0].shape.size() == 4) shape.push_back(s.outHeight);
  shape.push_back(s.outWidth);
  return {DataType::float32, shape};
}

// One input plane with each row split into its `stride` phases, row by row: phase p of a row
// holds its elements p, p + stride, p + 2·stride, ... A tap at ix = x · stride + shift then reads
// phase (shift mod stride) at x + ⌊shift / stride⌋, contiguously in x. With a stride of 1 the
// plane is its own single phase and is read in place.
class PhasedPlane {
 public:
  PhasedPlane(const ConvolutionShape& s, const float* plane)
      : stride_(s.strideWidth), phaseWidth_((s.inWidth + stride_ - 1) / stride_) {
    if (stride_ == 1) {
      data_ = plane;
      return;
    }
    thread_local std::vector<float> phases;
    phases.resize(static_cast<std::size_t>(s.inHeight * stride_ * phaseWidth_));
    for (std::int64_t iy = 0; iy < s.inHeight; ++iy) {
      const float* line = plane + iy * s.inWidth;
      for (std::int64_t p = 0; p < stride_; ++p) {
        float* phase = phases.data() + (iy * stride_ + p) * phaseWidth_;
        for (std::int64_t i = 0; p + i * stride_ < s.inWidth; ++i) phase[i] = line[p + i * stride_];
      }
    }
    data_ = phases.data();
  }

  // Where the elements x · stride + shift of row iy lie in data(), as x runs from 0.
  std::int64_t tap(std::int64_t iy, std::int64_t shift) const {
    const std::int64_t whole = shift >= 0 ? shift / stride_ : -((-shift + stride_ - 1) / stride_);
    const std::int64_t phase = shift - whole * stride_;
    return (iy * stride_ + phase) * phaseWidth_ + whole;
  }
  const float* data() const { return data_; }

 private:
  std::int64_t stride_, phaseWidth_;
  const float* data_;
};

void depthwise(const ConvolutionShape& s, const float* in, const float* weights, const float* bias,
               float* out, ThreadPool& pool) {
  const std::int64_t planes = s.batch * s.outChannels;
  pool.parallelFor(planes, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t plane = begin; plane < end; ++plane) {
      const std::int64_t n = plane / s.outChannels, o = plane % s.outChannels;
      const PhasedPlane source(s, in + (n * s.inChannels + o) * s.inHeight * s.inWidth);
      const float* kernel = weights + o * s.kernelHeight * s.kernelWidth;
      float* target = out + plane * s.outHeight * s.outWidth;
      for (std::int64_t y = 0; y < s.outHeight; ++y) {
        // Whole output rows, one kernel tap at a time, over the positions where the tap lands
        // inside the input: no bounds checks and no strides in the inner loop, which the
        // compiler vectorises. The sum per position still runs bias first, then taps in order.
        float* row = target + y * s.outWidth;
        std::fill(row, row + s.outWidth, bias ? bias[o] : 0.0f);
        for (std::int64_t ky = 0; ky < s.kernelHeight; ++ky) {
          const std::int64_t iy = y * s.strideHeight + ky - s.padTop;
          if (iy < 0 || iy >= s.inHeight) continue;
          for (std::int64_t kx = 0; kx < s.kernelWidth; ++kx) {
            const float w = kernel[ky * s.kernelWidth + kx];
            const std::int64_t shift = kx - s.padLeft;  // ix = x · stride + shift
            const std::int64_t first =
                shift >= 0 ? 0 : (-shift + s.strideWidth - 1) / s.strideWidth;
            const std::int64_t last =
                s.inWidth - 1 - shift < 0 ? -1 : (s.inWidth - 1 - shift) / s.strideWidth;
            const float* line = source.data();
            const std::int64_t at = source.tap(iy, shift);
            const std::int64_t end = std::min(s.outWidth, last + 1);
            for (std::int64_t x = first; x < end; ++x) row[x] += line[at + x] * w;
          }
        }
      }
    }
  });
}

// Receptive fields of one group as a [groupIn · kh · kw, outHeight · outWidth] matrix.
void gatherColumns(const ConvolutionShape& s, const float* in, float* columns, ThreadPool& pool) {
  const std::int64_t rows = s.groupIn() * s.kernelHeight * s.kernelWidth;
  const std::int64_t width = s.outHeight * s.outWidth;
  pool.parallelFor(rows, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r) {
      const std::int64_t c = r / (s.kernelHeight * s.kernelWidth);
      const std::int64_t ky = r / s.kernelWidth % s.kernelHeight, kx = r % s.kernelWidth;
      const float* plane = in + c * s.inHeight * s.inWidth;
      float* row = columns + r * width;
      for (std::int64_t y = 0; y < s.outHeight; ++y) {
        const std::int64_t iy = y * s.strideHeight + ky - s.padTop;
        for (std::int64_t x = 0; x < s.outWidth; ++x) {
          const std::int64_t ix = x * s.strideWidth + kx - s.padLeft;
          const bool inside = iy >= 0 && iy < s.inHeight && ix >= 0 && ix < s.inWidth;
          row[y * s.outWidth + x] = inside ? plane[iy * s.inWidth + ix] : 0.0f;
        }
      }
    }
  });
}

void runConvolution(std::span<const TensorView> inputs, const TensorView& output,
                    const Attributes& attributes, ThreadPool& pool) {
  const ConvolutionShape s = convolutionShape(inputs[0].shape, inputs[1].shape, attributes);
  std::vector<float> inputCopy, weightCopy, biasCopy;
  const float* in = denseFloats(inputs[0], inputCopy, pool);
  const float* weights = denseFloats(inputs[1], weightCopy, pool);
  const float* bias = inputs.size() == 3 ? denseFloats(inputs[2], biasCopy, pool) : nullptr;
  float* out = reinterpret_cast<float*>(output.data);
  if (s.depthwise()) {
    depthwise(s, in, weights, bias, out, pool);
    return;
  }
  const std::int64_t k = s.groupIn() * s.kernelHeight * s.kernelWidth;
  const std::int64_t width = s.outHeight * s.outWidth;
  thread_local std::vector<float> columns;
  for (std::int64_t n = 0; n < s.batch; ++n) {
    for (std::int64_t g = 0; g < s.groups; ++g) {
      const float* groupIn = in + (n * s.inChannels + g * s.groupIn()) * s.inHeight * s.inWidth;
      const bool pointwise = s.kernelHeight == 1 && s.kernelWidth == 1 && s.strideHeight == 1 &&
                             s.strideWidth == 1 && s.padTop == 0 && s.padLeft == 0 &&
                             width == s.inHeight * s.inWidth;
      const float* matrix = groupIn;
      if (!pointwise) {
        columns.resize(static_cast<std::size_t>(k * width));
        gatherColumns(s, groupIn, columns.data(), pool);
        matrix = columns.data();
      }
      float* groupOut = out + (n * s.outChannels + g * s.groupOut()) * width;
      const float* groupWeights = weights + g * s.groupOut() * k;
      const float* groupBias = bias ? bias + g * s.groupOut() : nullptr;
      // Bands of output positions per thread. A general product adds the bias per output channel
      // afterwards; a shallow one, over a few taps, adds it as it writes.
      const bool shallow = kernels::suitsShallowProduct(k);
      const std::int64_t bands =
          std::max<std::int64_t>(1, std::min<std::int64_t>(pool.threadCount(), width / 64));
      const std::int64_t bandSize = (width + bands - 1) / bands;
      pool.parallelFor(bands, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t band = begin; band < end; ++band) {
          const std::int64_t from = band * bandSize, to = std::min(width, from + bandSize);
          if (from >= to) continue;
          if (shallow) {
            kernels::shallowProduct({s.groupOut(), to - from, k, groupWeights, matrix + from, width,
                                     groupBias, groupOut + from, width});
            continue;
          }
          kernels::gemm({s.groupOut(),
                         to - from,
                         k,
                         {groupWeights, k, 1},
                         {matrix + from, width, 1},
                         groupOut + from,
                         width,
                         nullptr});
          if (groupBias) {
            for (std::int64_t o = 0; o < s.groupOut(); ++o) {
              for (std::int64_t j = from; j < to; ++j) groupOut[o * width + j] += groupBias[o];
            }
          }
        }
      });
    }
  }
}

const OpDefinition kOps[] = {
    {"convolution",
     2,
     3,
     convolutionOutputType,
     runConvolution,
     {.worthMemoizing = true, .scratchBytes = convolutionScratchBytes}},
};

}  // namespace

std::span<const OpDefinition> convolutionOps() { return kOps; }

}  // namespace hushscribe::runtime::ops
