#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engines/runtime/plan_profile.h"

namespace hushscribe::bench {

// What oneDNN's matmul primitive does with the products the runtime runs: the rate it reaches on
// a product shape in a call of its own, and which of its kernels ran inside the runtime.

// oneDNN's rate on `shape` with the element types the runtime multiplies in (int8 rows and
// weights into int32 sums; bfloat16 into float32; float16 weights with float16 rows; float32
// otherwise), weights packed ahead when the runtime packs them and read as stored when it does
// not, the median call of those made in a tenth of a second (a neighbour's time slice
// would swamp a mean). On one thread, as the runtime
// calls it: on these shared machines an OpenMP team of two waits at every barrier for a core a
// neighbour holds (measured: 36 GFLOP/s against 1500 on one thread for an int8 product). The
// rate is 0 when oneDNN has no primitive for the types.
struct StandaloneProduct {
  double flopsPerSecond = 0;
  std::string kernel;  // oneDNN's name for it, e.g. "brg:avx512_core_amx"
};
StandaloneProduct measureStandaloneProduct(const runtime::ProductShape& shape);

// A matrix product oneDNN reported running.
struct ExecutedProduct {
  std::string kernel;
  std::string sourceType;  // "f32", "bf16", "s8", ...
  std::int64_t m, k, n;
};

// Runs `body` with oneDNN's verbose reports on, and returns the products they name.
std::vector<ExecutedProduct> executedProducts(const std::function<void()>& body);

// Whether `executed` multiplied `shape` or a band of its rows or columns.
bool isBandOf(const ExecutedProduct& executed, const runtime::ProductShape& shape);

// The kernels among `executed` that ran `shape` or a band of it, joined by '/'; empty when none
// did (the runtime's own kernels ran it).
std::string kernelsOf(const runtime::ProductShape& shape,
                      const std::vector<ExecutedProduct>& executed);

}  // namespace hushscribe::bench
