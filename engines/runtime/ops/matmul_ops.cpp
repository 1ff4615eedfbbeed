// matmul: batched matrix products with optional transposes and bias, on the gemm kernel.
#include <vector>

#include "engines/runtime/bfloat16.h"
#include "engines/runtime/kernels/gemm.h"
#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/op.h"
#include "engines/runtime/ops/packed_matmul.h"

namespace hushscribe::runtime::ops {
namespace {

struct MatmulShape {
  std::int64_t m, n, k;
  Shape batch;
};

MatmulShape matmulShape(const Shape& a, const Shape& b, const Attributes& attributes) {
  if (a.size() < 2 || b.size() < 2) throw OpError("matmul needs operands of rank 2 or more");
  const bool transposeA = intAttribute(attributes, "transposeA", 0) != 0;
  const bool transposeB = intAttribute(attributes, "transposeB", 0) != 0;
  const std::int64_t m = a[a.size() - (transposeA ? 1 : 2)];
  const std::int64_t ka = a[a.size() - (transposeA ? 2 : 1)];
  const std::int64_t kb = b[b.size() - (transposeB ? 1 : 2)];
  const std::int64_t n = b[b.size() - (transposeB ? 2 : 1)];
  if (ka != kb) {
    throw OpError("matmul operands " + describeShape(a) + " and " + describeShape(b) +
                  " disagree on the inner dimension");
  }
  return {m, n, ka, broadcastShapes(Shape(a.begin(), a.end() - 2), Shape(b.begin(), b.end() - 2))};
}

// Operands share one type, float16 or float32, except that float32 rows may be multiplied by
// weights kept in float16 or bfloat16 (with a bias of either float type), which halves what a
// decoding step reads.
TensorType matmulOutputType(std::span<const TensorType> inputs, const Attributes& attributes) {
  if (inputs[0].type == DataType::float32 &&
      (inputs[1].type == DataType::float16 || inputs[1].type == DataType::bfloat16)) {
    requireTypes(inputs.subspan(2), {DataType::float16, DataType::float32}, "matmul bias");
  } else {
    requireTypes(inputs, {DataType::float16, DataType::float32}, "matmul");
  }
  const MatmulShape s = matmulShape(inputs[0].shape, inputs[1].shape, attributes);
  if (inputs.size() == 3 && inputs[2].shape != Shape{s.n}) {
    throw OpError("matmul bias must have shape [" + std::to_string(s.n) + "], got " +
                  describeShape(inputs[2].shape));
  }
  Shape shape = s.batch;
  shape.push_back(s.m);
  shape.push_back(s.n);
  return {inputs[0].type, shape};
}

// float32 rows [..., M, K] times int8 weights [N, K] with a float32 scale per output and an
// optional float32 bias.
TensorType quantizedMatmulOutputType(std::span<const TensorType> inputs, const Attributes&) {
  const auto& a = inputs[0];
  const auto& weights = inputs[1];
  if (a.type != DataType::float32 || weights.type != DataType::int8) {
    throw OpError("quantizedMatmul multiplies float32 rows by int8 weights, got " +
                  dataTypeName(a.type) + " and " + dataTypeName(weights.type));
  }
  if (a.shape.size() < 2 || weights.shape.size() != 2 || a.shape.back() != weights.shape[1]) {
    throw OpError("quantizedMatmul needs rows [..., M, K] and weights [N, K], got " +
                  describeShape(a.shape) + " and " + describeShape(weights.shape));
  }
  const Shape perOutput{weights.shape[0]};
  for (std::size_t i = 2; i < inputs.size(); ++i) {
    if (inputs[i].type != DataType::float32 || inputs[i].shape != perOutput) {
      throw OpError("quantizedMatmul scales and bias must be float32 " + describeShape(perOutput) +
                    ", got " + describeTensorType(inputs[i]));
    }
  }
  Shape shape = a.shape;
  shape.back() = weights.shape[0];
  return {DataType::float32, shape};
}

// A float32 copy of a tensor in dense row-major order, for operands the kernel cannot read as
// they are (float16, or no unit stride in either matrix dimension).
struct DenseCopy {
  std::vector<float> storage;
  TensorView view;
};

DenseCopy denseFloatCopy(const TensorView& source, ThreadPool& pool) {
  DenseCopy copy;
  copy.storage.resize(static_cast<std::size_t>(source.count()));
  copy.view = contiguousView(DataType::float32, source.shape, copy.storage.data());
  copyElements(source, copy.view, pool);
  return copy;
}

// The matrix strides of the last two dimensions, as the kernel wants them: unit stride in one
// dimension, and a size-1 dimension given a dense stride.
bool kernelReadable(const TensorView& view, bool transposed, std::int64_t& rowStride,
                    std::int64_t& columnStride) {
  const std::size_t r = view.rank();
  std::int64_t rows = view.shape[r - 2], columns = view.shape[r - 1];
  rowStride = view.strides[r - 2];
  columnStride = view.strides[r - 1];
  if (columns == 1) columnStride = 1;
  if (rows == 1) rowStride = columns * columnStride;
  if (transposed) {
    std::swap(rowStride, columnStride);
    std::swap(rows, columns);
  }
  return (columnStride == 1 && rowStride >= columns) || (rowStride == 1 && columnStride >= rows);
}

std::int64_t batchOffset(std::int64_t batch, const Shape& batchShape, const Strides& strides) {
  std::int64_t offset = 0;
  for (std::size_t d = batchShape.size(); d-- > 0;) {
    offset += (batch % batchShape[d]) * strides[d];
    batch /= batchShape[d];
  }
  return offset;
}

// Strides of the batch dimensions (all but the last two) as seen in the broadcast batch shape.
Strides batchStrides(const TensorView& v, const Shape& batch) {
  const TensorView batchPart{v.type, Shape(v.shape.begin(), v.shape.end() - 2),
                             Strides(v.strides.begin(), v.strides.end() - 2), v.data};
  return broadcastStrides(batchPart, batch);
}

// Multiply-adds below which a product runs on one thread: waking a worker costs about as much.
constexpr std::int64_t kSmallProduct = std::int64_t{1} << 20;

// Shares the products out: each thread takes whole batches, or a band of columns (rows when
// there are more rows than columns) of one product. Bands depend only on the thread count, so
// results do too. visit(batch, splitColumns, from, to) runs once per non-empty band.
template <typename Visit>
void forEachBand(const MatmulShape& s, ThreadPool& pool, Visit&& visit) {
  const std::int64_t batches = elementCount(s.batch);
  const std::int64_t threads = pool.threadCount();
  const bool splitColumns = s.n >= s.m;
  const std::int64_t extent = splitColumns ? s.n : s.m;
  const std::int64_t bands =
      batches >= threads ? 1 : std::max<std::int64_t>(1, std::min(threads, extent / 16));
  const std::int64_t bandSize = (extent + bands - 1) / bands;
  // Waking a worker costs about as much as a small product itself: those stay on the caller.
  // (The multiply-adds in floating point: they can pass the range of an integer.)
  const double multiplyAdds = static_cast<double>(batches * s.m * s.n) * static_cast<double>(s.k);
  const std::int64_t grain =
      multiplyAdds < static_cast<double>(kSmallProduct) ? batches * bands : 1;
  pool.parallelFor(batches * bands, grain, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t unit = begin; unit < end; ++unit) {
      const std::int64_t from = (unit % bands) * bandSize;
      const std::int64_t to = std::min(extent, from + bandSize);
      if (from < to) visit(unit / bands, splitColumns, from, to);
    }
  });
}

void matmulFloat(const TensorView& aIn, const TensorView& bIn, const TensorView* biasIn,
                 const TensorView& output, const Attributes& attributes, ThreadPool& pool) {
  const bool transposeA = intAttribute(attributes, "transposeA", 0) != 0;
  const bool transposeB = intAttribute(attributes, "transposeB", 0) != 0;
  const MatmulShape s = matmulShape(aIn.shape, bIn.shape, attributes);
  kernels::MatrixOperand a{}, b{};
  DenseCopy aCopy, bCopy, biasCopy;
  const TensorView* av = &aIn;
  const TensorView* bv = &bIn;
  if (!kernelReadable(aIn, transposeA, a.rowStride, a.columnStride)) {
    aCopy = denseFloatCopy(aIn, pool);
    av = &aCopy.view;
    kernelReadable(*av, transposeA, a.rowStride, a.columnStride);
  }
  if (!kernelReadable(bIn, transposeB, b.rowStride, b.columnStride)) {
    bCopy = denseFloatCopy(bIn, pool);
    bv = &bCopy.view;
    kernelReadable(*bv, transposeB, b.rowStride, b.columnStride);
  }
  const float* bias = nullptr;
  if (biasIn != nullptr) {
    if (biasIn->strides[0] != 1 && s.n > 1) {
      biasCopy = denseFloatCopy(*biasIn, pool);
      biasIn = &biasCopy.view;
    }
    bias = reinterpret_cast<const float*>(biasIn->data);
  }
  const Strides aBatch = batchStrides(*av, s.batch), bBatch = batchStrides(*bv, s.batch);
  forEachBand(
      s, pool, [&](std::int64_t batch, bool splitColumns, std::int64_t from, std::int64_t to) {
        kernels::GemmProblem p{s.m, s.n, s.k, a, b, nullptr, s.n, bias};
        p.a.data = reinterpret_cast<const float*>(av->data) + batchOffset(batch, s.batch, aBatch);
        p.b.data = reinterpret_cast<const float*>(bv->data) + batchOffset(batch, s.batch, bBatch);
        p.c = reinterpret_cast<float*>(output.data) + batch * s.m * s.n;
        if (splitColumns) {
          p.n = to - from;
          p.b.data += from * b.columnStride;
          p.c += from;
          if (bias) p.bias = bias + from;
        } else {
          p.m = to - from;
          p.a.data += from * a.rowStride;
          p.c += from * s.n;
        }
        kernels::gemm(p);
      });
}

// Reduced-precision weights as float32, int8 ones scaled per output. bfloat16 and int8 weights
// are model constants, which are dense.
DenseCopy widenedWeights(const TensorView& weights, const float* scales, ThreadPool& pool) {
  if (weights.type == DataType::float16) return denseFloatCopy(weights, pool);
  DenseCopy copy;
  copy.storage.resize(static_cast<std::size_t>(weights.count()));
  const auto count = copy.storage.size();
  if (weights.type == DataType::bfloat16) {
    bfloat16sToFloats(reinterpret_cast<const std::uint16_t*>(weights.data), copy.storage.data(),
                      count);
  } else {
    // int8 weights are [N, K]: a scale per row of storage.
    const auto* values = reinterpret_cast<const std::int8_t*>(weights.data);
    const std::size_t k = static_cast<std::size_t>(weights.shape.back());
    for (std::size_t i = 0; i < count; ++i) {
      copy.storage[i] = static_cast<float>(values[i]) * scales[i / k];
    }
  }
  copy.view = contiguousView(DataType::float32, weights.shape, copy.storage.data());
  return copy;
}

// float32 rows times weights kept in float16, bfloat16 or int8. Single rows with contiguous
// weight columns go to the reduced-precision kernel, which reads the weights as they are;
// everything else multiplies a float32 copy of them. (Loaded models prepare products of many
// rows ahead: see product_packing.h.)
void matmulReducedWeights(const TensorView& aIn, const TensorView& bIn, const float* scales,
                          const TensorView* biasIn, const TensorView& output,
                          const Attributes& attributes, ThreadPool& pool) {
  const bool transposeA = intAttribute(attributes, "transposeA", 0) != 0;
  const bool transposeB = intAttribute(attributes, "transposeB", 0) != 0;
  const MatmulShape s = matmulShape(aIn.shape, bIn.shape, attributes);
  kernels::MatrixOperand a{}, b{};
  const DenseCopy biasCopy =
      biasIn && (biasIn->type != DataType::float32 || biasIn->strides[0] != 1)
          ? denseFloatCopy(*biasIn, pool)
          : DenseCopy{};
  const TensorView* bias = biasCopy.storage.empty() ? biasIn : &biasCopy.view;
  if (s.m != 1 || !kernels::hasReducedWeightsKernel() ||
      !kernelReadable(bIn, transposeB, b.rowStride, b.columnStride) || b.rowStride != 1) {
    const DenseCopy weights = widenedWeights(bIn, scales, pool);
    matmulFloat(aIn, weights.view, bias, output, attributes, pool);
    return;
  }
  DenseCopy aCopy;
  const TensorView* av = &aIn;
  if (!kernelReadable(aIn, transposeA, a.rowStride, a.columnStride) || a.columnStride != 1) {
    aCopy = denseFloatCopy(aIn, pool);
    av = &aCopy.view;
  }
  const Strides aBatch = batchStrides(*av, s.batch), bBatch = batchStrides(bIn, s.batch);
  const std::size_t weightBytes = elementSize(bIn.type);
  forEachBand(s, pool, [&](std::int64_t batch, bool, std::int64_t from, std::int64_t to) {
    kernels::rowTimesReducedWeights({
        reinterpret_cast<const float*>(av->data) + batchOffset(batch, s.batch, aBatch),
        bIn.data +
            static_cast<std::size_t>(batchOffset(batch, s.batch, bBatch) + from * b.columnStride) *
                weightBytes,
        weightStorageOf(bIn.type),
        b.columnStride,
        s.k,
        to - from,
        scales ? scales + from : nullptr,
        bias ? reinterpret_cast<const float*>(bias->data) + from : nullptr,
        reinterpret_cast<float*>(output.data) + batch * s.n + from,
    });
  });
}

void runMatmul(std::span<const TensorView> inputs, const TensorView& output,
               const Attributes& attributes, ThreadPool& pool) {
  const TensorView* bias = inputs.size() == 3 ? &inputs[2] : nullptr;
  if (output.type == DataType::float32) {
    if (inputs[1].type != DataType::float32) {
      matmulReducedWeights(inputs[0], inputs[1], nullptr, bias, output, attributes, pool);
    } else {
      matmulFloat(inputs[0], inputs[1], bias, output, attributes, pool);
    }
    return;
  }
  // float16: the product is formed in float32 and rounded once at the end.
  const DenseCopy a = denseFloatCopy(inputs[0], pool);
  const DenseCopy b = denseFloatCopy(inputs[1], pool);
  const DenseCopy biasCopy = bias ? denseFloatCopy(*bias, pool) : DenseCopy{};
  std::vector<float> result(static_cast<std::size_t>(output.count()));
  const TensorView resultView = contiguousView(DataType::float32, output.shape, result.data());
  matmulFloat(a.view, b.view, bias ? &biasCopy.view : nullptr, resultView, attributes, pool);
  copyElements(resultView, output, pool);
}

void runQuantizedMatmul(std::span<const TensorView> inputs, const TensorView& output,
                        const Attributes&, ThreadPool& pool) {
  const DenseCopy scales = denseFloatCopy(inputs[2], pool);
  matmulReducedWeights(inputs[0], inputs[1], scales.storage.data(),
                       inputs.size() == 4 ? &inputs[3] : nullptr, output,
                       {{"transposeB", std::int64_t{1}}}, pool);
}

// Inputs: rows, weights, bias.
constexpr OpTraits kMatmulTraits{.product = ProductTraits{.weightsInput = 1, .biasInput = 2},
                                 .worthMemoizing = true};
// Inputs: rows, weights, scales, bias.
constexpr OpTraits kQuantizedMatmulTraits{
    .product = ProductTraits{.weightsInput = 1, .biasInput = 3, .scalesInput = 2},
    .worthMemoizing = true};

const OpDefinition kOps[] = {
    {"matmul", 2, 3, matmulOutputType, runMatmul, kMatmulTraits},
    {"quantizedMatmul", 3, 4, quantizedMatmulOutputType, runQuantizedMatmul,
     kQuantizedMatmulTraits},
};

}  // namespace

std::span<const OpDefinition> matmulOps() { return kOps; }

kernels::WeightStorage weightStorageOf(DataType type) {
  switch (type) {
    case DataType::float16:
      return kernels::WeightStorage::float16;
    case DataType::bfloat16:
      return kernels::WeightStorage::bfloat16;
    case DataType::int8:
      return kernels::WeightStorage::int8;
    case DataType::float32:
    case DataType::float64:
    case DataType::int32:
      break;
  }
  return kernels::WeightStorage::float32;
}

// Bands of rows depend only on the thread count, so results do too.
void runPackedMatmul(const kernels::PackedProduct& product, const TensorView& rows,
                     const TensorView& output, const kernels::ProductEpilogue& epilogue,
                     ThreadPool& pool) {
  const std::int64_t k = product.k(), n = product.n();
  const std::int64_t count = rows.count() / k;
  const float* a = reinterpret_cast<const float*>(rows.data);
  thread_local std::vector<float> dense;
  if (!rows.isContiguous()) {
    dense.resize(static_cast<std::size_t>(rows.count()));
    copyElements(rows, contiguousView(DataType::float32, rows.shape, dense.data()), pool);
    a = dense.data();
  }
  float* c = reinterpret_cast<float*>(output.data);
  const std::int64_t bands =
      count * k * n < kSmallProduct ? 1 : std::min<std::int64_t>(pool.threadCount(), count);
  const std::int64_t bandRows = (count + bands - 1) / bands;
  pool.parallelFor(bands, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t band = begin; band < end; ++band) {
      const std::int64_t from = band * bandRows, to = std::min(count, from + bandRows);
      if (from < to) {
        product.run(a + from * k, to - from, c + from * n,
                    {epilogue.activation, epilogue.factor,
                     epilogue.residual ? epilogue.residual + from * n : nullptr});
      }
    }
  });
}

}  // namespace hushscribe::runtime::ops
