#pragma once

#include "engines/runtime/kernels/gemm.h"

namespace hushscribe::runtime::kernels {

// The implementations gemm chooses between.

// Any problem, on oneDNN.
void dnnlGemm(const GemmProblem& problem);

// One row times a matrix whose columns are contiguous (a linear layer's [outputs, inputs]
// weights), as dot products that stream the weights once. Returns false, doing nothing, when the
// problem has another form or the CPU lacks the vector kernels.
bool rowTimesColumnsAvx2(const GemmProblem& problem);

}  // namespace hushscribe::runtime::kernels
