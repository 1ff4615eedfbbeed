#pragma once

#include "engines/runtime/kernels/gemm.h"

namespace hushscribe::runtime::kernels {

// One row times reduced-precision weights on AVX-512, for the decoding steps, whose products are
// a single row: the weights are read once, as stored, with no copy or packing.

// Whether this CPU runs rowTimesWeightsAvx512 (AVX-512 F and BW with VNNI); checked once.
bool hasWideRowKernels();

// The contract of rowTimesReducedWeights (gemm.h). int8 weights meet a copy of the row rounded to
// 16-bit integers (its largest magnitude mapped to the widest range whose sums over k cannot
// overflow), summed exactly in 32-bit integers; the other storages multiply in float32, 16
// lanes at a time. Each column's result depends on k and its own data only.
void rowTimesWeightsAvx512(const ReducedWeightsRowProblem& problem);

}  // namespace hushscribe::runtime::kernels
