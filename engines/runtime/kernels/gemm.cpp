#include "engines/runtime/kernels/gemm.h"

#include "engines/runtime/kernels/gemm_variants.h"

namespace hushscribe::runtime::kernels {

void gemm(const GemmProblem& problem) {
  // A single row (one decoding step) is bound by reading the weights; oneDNN's general path
  // reaches about half the memory bandwidth there, the dot-product kernel nearly all of it.
  if (rowTimesColumnsAvx2(problem)) return;
  dnnlGemm(problem);
}

}  // namespace hushscribe::runtime::kernels
