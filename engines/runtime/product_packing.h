#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engines/runtime/format/model_file.h"
#include "engines/runtime/kernels/packed_product.h"
#include "engines/runtime/packed_weights_cache.h"
#include "engines/runtime/plan_step.h"

namespace hushscribe::runtime {

// Packed products by the constants they read; the graphs of one file share them.
struct PackedProducts {
  std::map<ProductKey, std::shared_ptr<const kernels::PackedProduct>> byConstants;
  // Where products packed by an earlier load may be found, or null.
  const PackedWeightsCache* cache = nullptr;
  // How many of `byConstants` took their packed weights from `cache`.
  std::size_t fromCache = 0;
};

// Gives each step of `file`'s checked graph that multiplies many float32 rows by constant
// weights (with a constant bias, if any) its packed product, reusing those in `packed` and adding
// the ones it packs or finds in `packed.cache`. The pages of the mapped weights it packs are
// given back to the system.
void packProducts(const format::ModelFile& file, std::vector<PlanStep>& steps,
                  PackedProducts& packed);

}  // namespace hushscribe::runtime
