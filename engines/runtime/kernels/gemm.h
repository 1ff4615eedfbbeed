#pragma once

#include <cstdint>

namespace hushscribe::runtime::kernels {

// The numeric kernels behind the ops. Ops describe their work in these terms only, so the
// library that does the arithmetic can change without touching them.

// A matrix in memory: element (i, j) is data[i * rowStride + j * columnStride]. One of the two
// strides is 1 (row-major or column-major); the other is at least the matching dimension.
struct MatrixOperand {
  const float* data;
  std::int64_t rowStride;
  std::int64_t columnStride;
};

// C (m × n, row-major, row stride ldc) = A (m × k) · B (k × n), plus bias[j] on every row when
// bias is given.
struct GemmProblem {
  std::int64_t m, n, k;
  MatrixOperand a;
  MatrixOperand b;
  float* c;
  std::int64_t ldc;
  const float* bias;
};

// How a model keeps the weights of a matrix product.
enum class WeightStorage : std::uint8_t { float32, float16, bfloat16, int8 };

// One float32 row times reduced-precision weights whose columns are contiguous (a linear layer's
// [outputs, inputs] weights): c[j] = Σ_p row[p] · w(j, p), plus bias[j] when given, for j < n,
// where w(j, p) is the weight at weights[j·columnStride + p], times scales[j] for int8 weights.
// Products and sums are formed in float32, but for int8 weights on AVX-512, which meet the row
// rounded to 16-bit integers (wide_row_products.h).
struct ReducedWeightsRowProblem {
  const float* row;
  const void* weights;
  WeightStorage storage;
  std::int64_t columnStride, k, n;
  const float* scales;
  const float* bias;
  float* c;
};

// Whether rowTimesReducedWeights runs on this CPU.
bool hasReducedWeightsKernel();
void rowTimesReducedWeights(const ReducedWeightsRowProblem& problem);

// Both run on the calling thread only; the ops share work out across threads themselves. The same
// problem always gives the same bits.
void gemm(const GemmProblem& problem);

}  // namespace hushscribe::runtime::kernels
