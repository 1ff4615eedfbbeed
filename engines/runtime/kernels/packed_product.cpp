// Packed products on oneDNN's matmul primitive. The packed weight layout does not depend on the
// row count, so one packed copy serves primitives for every band size.
#include "engines/runtime/kernels/packed_product.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engines/runtime/bfloat16.h"
#include "engines/runtime/float16.h"
#include "engines/runtime/kernels/aligned_vector.h"
#include "engines/runtime/kernels/bfloat16_rows.h"
#include "engines/runtime/kernels/dnnl_support.h"
#include "engines/runtime/kernels/int8_rows.h"

namespace hushscribe::runtime::kernels {
namespace {

using dt = dnnl::memory::data_type;
using tag = dnnl::memory::format_tag;

dt sourceType(ProductArithmetic arithmetic) {
  switch (arithmetic) {
    case ProductArithmetic::bfloat16:
      return dt::bf16;
    case ProductArithmetic::int8:
      return dt::s8;
    case ProductArithmetic::float32:
      break;
  }
  return dt::f32;
}

// int8 products write their sums as floats and leave the scales and the bias to us. oneDNN 2.6
// runs scales on its fast kernels only when they are fixed in the primitive, which then serves
// only that product: every product and row count would be a primitive made afresh, ~0.5 ms
// each, paid by the first dictations. A bias given to the kernel would be added before the
// scales, and a per-row multiplication as a post-op sends oneDNN to its reference kernel.
dnnl::matmul::primitive_desc describeProduct(ProductArithmetic arithmetic, std::int64_t rows,
                                             std::int64_t k, std::int64_t n,
                                             const dnnl::memory::desc& weights, bool withBias) {
  const bool int8 = arithmetic == ProductArithmetic::int8;
  const dnnl::memory::desc a({rows, k}, sourceType(arithmetic), tag::ab);
  const dnnl::memory::desc c({rows, n}, dt::f32, tag::ab);
  const dnnl::memory::desc bias =
      withBias && !int8 ? dnnl::memory::desc({1, n}, dt::f32, tag::ab) : dnnl::memory::desc();
  dnnl::primitive_attr attributes;
  attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
  return {dnnl::matmul::desc(a, weights, bias, c), attributes, cpuEngine()};
}

// The narrowest arithmetic the weights allow that oneDNN runs with a real kernel here (its
// reference implementations are far slower than float32 on the fast path).
ProductArithmetic chooseArithmetic(WeightStorage storage, std::int64_t k, std::int64_t n) {
  ProductArithmetic wanted = ProductArithmetic::float32;
  if (storage == WeightStorage::bfloat16) wanted = ProductArithmetic::bfloat16;
  if (storage == WeightStorage::int8) wanted = ProductArithmetic::int8;
  if (wanted == ProductArithmetic::float32) return wanted;
  try {
    const dnnl::memory::desc any({k, n}, sourceType(wanted), tag::any);
    const auto description = describeProduct(wanted, 64, k, n, any, false);
    const std::string implementation = description.impl_info_str();
    if (implementation.rfind("ref", 0) != 0) return wanted;
  } catch (const dnnl::error&) {
  }
  return ProductArithmetic::float32;
}

// The weights as float32 [k, n] row-major, scales applied.
std::vector<float> widenedWeights(const StoredWeights& w) {
  std::vector<float> wide(static_cast<std::size_t>(w.k * w.n));
  for (std::int64_t p = 0; p < w.k; ++p) {
    for (std::int64_t j = 0; j < w.n; ++j) {
      const std::int64_t at = p * w.rowStride + j * w.columnStride;
      float value = 0;
      switch (w.storage) {
        case WeightStorage::float32:
          value = static_cast<const float*>(w.data)[at];
          break;
        case WeightStorage::float16:
          value = halfToFloat(static_cast<const std::uint16_t*>(w.data)[at]);
          break;
        case WeightStorage::bfloat16:
          value = bfloat16ToFloat(static_cast<const std::uint16_t*>(w.data)[at]);
          break;
        case WeightStorage::int8:
          value = static_cast<float>(static_cast<const std::int8_t*>(w.data)[at]) * w.scales[j];
          break;
      }
      wide[static_cast<std::size_t>(p * w.n + j)] = value;
    }
  }
  return wide;
}

// Rows rounded to bfloat16, or quantised to int8 with their scales, for the kernel to read.
struct ConvertedRows {
  AlignedVector<std::uint16_t> bfloat16;
  AlignedVector<std::int8_t> int8;
  std::vector<float> rowScales;
};

// The epilogue over one row the band has just written, while it is still in cache. Each step
// rounds as the op it stands for does (product, then times the factor, then plus the residual),
// so the bits match the unfused steps.
void finishRow(float* row, std::int64_t n, Activation activation, float factor,
               const float* residual) {
  const bool scales = factor != 1.0f;
  if (activation == Activation::none && !scales && residual == nullptr) return;
  thread_local std::vector<float> activated;
  const float* value = row;
  if (activation != Activation::none) {
    activated.resize(static_cast<std::size_t>(n));
    activateRows(activation, row, activated.data(), activated.size());
    value = activated.data();
  }
  for (std::int64_t j = 0; j < n; ++j) {
    const float scaled = scales ? value[j] * factor : value[j];
    row[j] = residual != nullptr ? scaled + residual[j] : scaled;
  }
}

// The rows an int8 product multiplies in one call. In chunks, the results stay in the core's own
// cache until their rows are scaled and the epilogue has run; but each chunk reads all the
// weights again, which pays only while they stay in that cache too (measured at the encoders'
// shapes: a quarter faster with 1 MB of weights, half again as slow with 4 MB). 256 KB of
// results per chunk measured fastest at 1500 x 2048 x 512, ahead of 128 KB and 1 MB.
std::int64_t int8ChunkRows(std::int64_t rows, std::int64_t k, std::int64_t n) {
  constexpr std::int64_t kCachedWeights = std::int64_t{1} << 20, kResultBytes = 256 << 10;
  if (k * n > kCachedWeights) return rows;
  return std::max<std::int64_t>(16, kResultBytes / (n * 4) / 16 * 16);
}

}  // namespace

struct PackedProduct::Impl {
  std::int64_t k, n;
  ProductArithmetic arithmetic;
  dnnl::memory::desc packedDescription;
  AlignedVector<std::byte> packed;
  std::span<const std::byte> weights;  // `packed`, or prepacked bytes `weightsOwner` keeps
  std::shared_ptr<const void> weightsOwner;
  std::vector<float> bias;
  std::vector<float> columnScales;  // int8

  struct Prepared {
    dnnl::matmul primitive;
    dnnl::memory::desc a, c, scratchpad;
  };
  mutable std::mutex mutex;
  mutable std::map<std::int64_t, Prepared> byRows;

  const Prepared& preparedFor(std::int64_t rows) const {
    std::lock_guard lock(mutex);
    auto found = byRows.find(rows);
    if (found == byRows.end()) {
      const auto description =
          describeProduct(arithmetic, rows, k, n, packedDescription, !bias.empty());
      found = byRows
                  .emplace(rows, Prepared{dnnl::matmul(description), description.src_desc(),
                                          description.dst_desc(), description.scratchpad_desc()})
                  .first;
    }
    return found->second;  // map nodes stay put, so the reference outlives the lock
  }

  // c [rows, n] = a [rows, k] · W + bias, then the epilogue (its residual already at these
  // rows), each row finished while it is in cache: for int8 products the scales, the bias
  // and the epilogue are one pass.
  void multiply(const float* a, std::int64_t rows, float* c, const ProductEpilogue& epilogue) const;
};

PackedProduct::PackedProduct(const StoredWeights& w, const float* bias,
                             const PrepackedWeights* prepacked)
    : impl_(std::make_unique<Impl>()) {
  const SingleThreaded singleThreaded;
  auto& impl = *impl_;
  impl.k = w.k;
  impl.n = w.n;
  impl.arithmetic = chooseArithmetic(w.storage, w.k, w.n);
  if (bias) impl.bias.assign(bias, bias + w.n);
  if (impl.arithmetic == ProductArithmetic::int8)
    impl.columnScales.assign(w.scales, w.scales + w.n);
  const dt type = sourceType(impl.arithmetic);
  const dnnl::memory::desc any({w.k, w.n}, type, tag::any);
  impl.packedDescription =
      describeProduct(impl.arithmetic, 64, w.k, w.n, any, false).weights_desc();
  if (prepacked && prepacked->arithmetic == impl.arithmetic &&
      prepacked->bytes.size() == impl.packedDescription.get_size()) {
    impl.weights = prepacked->bytes;
    impl.weightsOwner = prepacked->owner;
    return;
  }
  impl.packed.resize(impl.packedDescription.get_size());
  impl.weights = impl.packed;

  std::vector<float> wide;
  dnnl::memory::desc storedDescription;
  void* stored = const_cast<void*>(w.data);
  if (impl.arithmetic == ProductArithmetic::float32) {
    wide = widenedWeights(w);
    stored = wide.data();
    storedDescription = dnnl::memory::desc({w.k, w.n}, dt::f32, tag::ab);
  } else {
    storedDescription = dnnl::memory::desc({w.k, w.n}, type, {w.rowStride, w.columnStride});
  }
  auto& engine = cpuEngine();
  dnnl::memory source(storedDescription, engine, stored);
  dnnl::memory destination(impl.packedDescription, engine, impl.packed.data());
  dnnl::reorder(source, destination).execute(threadStream(), source, destination);
  threadStream().wait();
}

PackedProduct::~PackedProduct() = default;

std::int64_t PackedProduct::k() const { return impl_->k; }
std::int64_t PackedProduct::n() const { return impl_->n; }
ProductArithmetic PackedProduct::arithmetic() const { return impl_->arithmetic; }
std::span<const std::byte> PackedProduct::packedBytes() const { return impl_->weights; }
bool PackedProduct::usesPrepacked() const { return impl_->weightsOwner != nullptr; }

void PackedProduct::Impl::multiply(const float* a, std::int64_t rows, float* c,
                                   const ProductEpilogue& epilogue) const {
  const auto& prepared = preparedFor(rows);
  thread_local ConvertedRows converted;
  thread_local AlignedVector<std::byte> scratch;
  scratch.resize(prepared.scratchpad.get_size());
  void* source = const_cast<float*>(a);
  switch (arithmetic) {
    case ProductArithmetic::bfloat16:
      converted.bfloat16.resize(static_cast<std::size_t>(rows * k));
      roundToBfloat16(a, converted.bfloat16.data(), converted.bfloat16.size());
      source = converted.bfloat16.data();
      break;
    case ProductArithmetic::int8:
      converted.int8.resize(static_cast<std::size_t>(rows * k));
      converted.rowScales.resize(static_cast<std::size_t>(rows));
      quantizeRows(a, rows, k, converted.int8.data(), converted.rowScales.data());
      source = converted.int8.data();
      break;
    case ProductArithmetic::float32:
      break;
  }
  auto& engine = cpuEngine();
  std::unordered_map<int, dnnl::memory> arguments{
      {DNNL_ARG_SRC, dnnl::memory(prepared.a, engine, source)},
      {DNNL_ARG_WEIGHTS,
       dnnl::memory(packedDescription, engine, const_cast<std::byte*>(weights.data()))},
      {DNNL_ARG_DST, dnnl::memory(prepared.c, engine, c)},
      {DNNL_ARG_SCRATCHPAD, dnnl::memory(prepared.scratchpad, engine, scratch.data())},
  };
  if (arithmetic != ProductArithmetic::int8 && !bias.empty()) {
    arguments.emplace(DNNL_ARG_BIAS, dnnl::memory(dnnl::memory::desc({1, n}, dt::f32, tag::ab),
                                                  engine, const_cast<float*>(bias.data())));
  }
  auto& stream = threadStream();
  prepared.primitive.execute(stream, arguments);
  stream.wait();
  const bool int8 = arithmetic == ProductArithmetic::int8;
  for (std::int64_t i = 0; i < rows; ++i) {
    float* row = c + i * n;
    if (int8) {
      scaleRows(row, 1, n, &converted.rowScales[static_cast<std::size_t>(i)], columnScales.data(),
                bias.empty() ? nullptr : bias.data());
    }
    finishRow(row, n, epilogue.activation, epilogue.factor,
              epilogue.residual ? epilogue.residual + i * n : nullptr);
  }
}

void PackedProduct::run(const float* a, std::int64_t rows, float* c,
                        const ProductEpilogue& epilogue) const {
  const auto& impl = *impl_;
  // oneDNN sizes a kernel's blocking by the thread count when it makes the primitive.
  const SingleThreaded singleThreaded;
  const std::int64_t chunk = std::max<std::int64_t>(
      1, impl.arithmetic == ProductArithmetic::int8 ? int8ChunkRows(rows, impl.k, impl.n) : rows);
  for (std::int64_t from = 0; from < rows; from += chunk) {
    const std::int64_t count = std::min(chunk, rows - from);
    impl.multiply(a + from * impl.k, count, c + from * impl.n,
                  {epilogue.activation, epilogue.factor,
                   epilogue.residual ? epilogue.residual + from * impl.n : nullptr});
  }
}

}  // namespace hushscribe::runtime::kernels
