#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "engines/runtime/kernels/activation_rows.h"
#include "engines/runtime/kernels/gemm.h"

namespace hushscribe::runtime::kernels {

// Weights W [k, n] as a model stores them: element (p, j) at data[p·rowStride + j·columnStride],
// times scales[j] for int8 weights (one scale per output column).
struct StoredWeights {
  WeightStorage storage;
  const void* data;
  std::int64_t k, n;
  std::int64_t rowStride, columnStride;
  const float* scales;
};

// What follows the product and its bias, row by row, before the result is stored: an activation,
// then a multiplication by `factor`, then the addition of a residual [rows, n] (row stride n)
// when given.
struct ProductEpilogue {
  Activation activation = Activation::none;
  float factor = 1.0f;
  const float* residual = nullptr;
};

// What a packed product multiplies in.
enum class ProductArithmetic : std::uint8_t { float32, bfloat16, int8 };

// Weights a PackedProduct of the same stored weights packed earlier on a CPU of this kind (its
// packedBytes(), kept in a file, say), with what keeps those bytes alive. They must start on a
// cache line.
struct PrepackedWeights {
  ProductArithmetic arithmetic;
  std::span<const std::byte> bytes;
  std::shared_ptr<const void> owner;
};

// A matrix product with constant weights, prepared once when a model loads: the weights are
// reordered into the layout the kernel reads fastest and kept in the narrowest arithmetic that
// both the weights and this CPU allow. bfloat16 weights multiply bfloat16-rounded rows; int8
// weights multiply rows quantised to int8 with a scale per row (symmetric, round to nearest).
// float16 weights, and weights the CPU has no fast kernel for, are widened to float32.
class PackedProduct {
 public:
  // `bias`: n values, or null; both it and the weights are copied. `prepacked`, when given and
  // of the arithmetic and size this product packs to here, is used in place of packing.
  PackedProduct(const StoredWeights& weights, const float* bias,
                const PrepackedWeights* prepacked = nullptr);
  ~PackedProduct();
  PackedProduct(const PackedProduct&) = delete;
  PackedProduct& operator=(const PackedProduct&) = delete;

  std::int64_t k() const;
  std::int64_t n() const;
  ProductArithmetic arithmetic() const;
  // The weights in the kernel's layout, for keeping; and whether they came from `prepacked`.
  std::span<const std::byte> packedBytes() const;
  bool usesPrepacked() const;

  // c [rows, n] (row stride n) = a [rows, k] (row stride k) · W + bias, followed by the
  // epilogue, on the calling thread. Several threads may run bands of rows at once.
  void run(const float* a, std::int64_t rows, float* c, const ProductEpilogue& epilogue = {}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hushscribe::runtime::kernels
