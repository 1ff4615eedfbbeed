#include "engines/runtime/kernels/gemm.h"

#include "engines/runtime/kernels/gemm_variants.h"

namespace hushscribe::runtime::kernels {

void gemm(const GemmProblem& problem) {
  // A single row (one decoding step) is bound by reading the weights. Measured here, oneDNN's
  // general path streams them at about half this machine's read bandwidth, the dot-product
  // kernel at over 80% of it.
  if (rowTimesColumnsAvx2(problem)) return;
  dnnlGemm(problem);
}

}  // namespace hushscribe::runtime::kernels
