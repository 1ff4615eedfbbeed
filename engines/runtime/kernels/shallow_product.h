#pragma once

#include <cstdint>

namespace hushscribe::runtime::kernels {

// A product whose inner dimension is only a few taps (a convolution over one input channel):
// c[o·ldc + j] = Σ_r weights[o·k + r] · columns[r·columnStride + j], plus bias[o] when given, for
// o < m and j < n. Each output element is written once, bias included, rather than stored by a
// general product and read again for the bias; with k this small that traffic is the whole cost.
struct ShallowProductProblem {
  std::int64_t m, n, k;
  const float* weights;
  const float* columns;
  std::int64_t columnStride;
  const float* bias;
  float* c;
  std::int64_t ldc;
};

// Whether a product with inner dimension `k` is better done by shallowProduct than by gemm.
bool suitsShallowProduct(std::int64_t k);

// Runs on the calling thread only; the same problem always gives the same bits.
void shallowProduct(const ShallowProductProblem& problem);

}  // namespace hushscribe::runtime::kernels
