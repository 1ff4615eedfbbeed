#pragma once

#include "engines/runtime/kernels/packed_product.h"
#include "engines/runtime/tensor_view.h"
#include "engines/runtime/thread_pool.h"

namespace hushscribe::runtime::ops {

// How a product's weights of this element type are kept (float32 for the array types other than
// float16; bfloat16 and int8 as they are).
kernels::WeightStorage weightStorageOf(DataType type);

// Runs a product packed at load over all rows of `rows` [..., K] (read through its strides) into
// the dense `output` [..., N], with the epilogue, sharing bands of rows out across the pool.
void runPackedMatmul(const kernels::PackedProduct& product, const TensorView& rows,
                     const TensorView& output, const kernels::ProductEpilogue& epilogue,
                     ThreadPool& pool);

}  // namespace hushscribe::runtime::ops
