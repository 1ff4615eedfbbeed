#include "engines/runtime/kernels/shallow_product.h"

#include <algorithm>

#include "engines/runtime/kernels/cpu_features.h"

namespace hushscribe::runtime::kernels {

namespace {
// Output positions summed at a time: the block of sums and the columns it reads stay in the
// first-level cache while every output channel passes over them.
constexpr std::int64_t kBlock = 512;
constexpr std::int64_t kDeepestShallowProduct = 16;

// Inlined into each caller, so that the loops are vectorised for the caller's instruction set.
[[gnu::always_inline]] inline void sumBlocks(const ShallowProductProblem& p) {
  float sums[kBlock];
  for (std::int64_t from = 0; from < p.n; from += kBlock) {
    const std::int64_t width = std::min(kBlock, p.n - from);
    for (std::int64_t o = 0; o < p.m; ++o) {
      const float* w = p.weights + o * p.k;
      const float* column = p.columns + from;
      for (std::int64_t j = 0; j < width; ++j) sums[j] = column[j] * w[0];
      for (std::int64_t r = 1; r < p.k; ++r) {
        column = p.columns + r * p.columnStride + from;
        for (std::int64_t j = 0; j < width; ++j) sums[j] += column[j] * w[r];
      }
      float* out = p.c + o * p.ldc + from;
      const float bias = p.bias ? p.bias[o] : 0.0f;
      for (std::int64_t j = 0; j < width; ++j) out[j] = sums[j] + bias;
    }
  }
}

__attribute__((target("avx2,fma"))) void sumBlocksAvx2(const ShallowProductProblem& p) {
  sumBlocks(p);
}

void sumBlocksPortably(const ShallowProductProblem& p) { sumBlocks(p); }

}  // namespace

bool suitsShallowProduct(std::int64_t k) { return k >= 1 && k <= kDeepestShallowProduct; }

void shallowProduct(const ShallowProductProblem& p) {
  if (hasVectorKernels()) {
    sumBlocksAvx2(p);
  } else {
    sumBlocksPortably(p);
  }
}

}  // namespace hushscribe::runtime::kernels
