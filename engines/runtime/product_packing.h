#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engines/runtime/format/model_file.h"
#include "engines/runtime/kernels/packed_product.h"
#include "engines/runtime/plan_step.h"

namespace hushscribe::runtime {

// Packed products by the constants they read; the graphs of one file share them.
using PackedProducts =
    std::map<std::vector<std::uint64_t>, std::shared_ptr<const kernels::PackedProduct>>;

// Gives each step of `file`'s checked graph that multiplies many float32 rows by constant
// weights (with a constant bias, if any) its packed product, reusing those in `packed` and adding
// the ones it packs. The pages of the mapped weights it packs are given back to the system.
void packProducts(const format::ModelFile& file, std::vector<PlanStep>& steps,
                  PackedProducts& packed);

}  // namespace hushscribe::runtime
