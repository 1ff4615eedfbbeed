/*
 * Computes a dense tensor's byte size with overflow checks, capping oversize results just above
 * the limit.
 */
#include "engines/runtime/size_limits.h"

#include <algorithm>

namespace hushscribe::runtime {

std::uint64_t tensorBytes(DataType type, const Shape& shape) {
  // A zero dimension gives 0 before the loop, so [huge, huge, 0] never reports an oversize tensor.
  if (std::find(shape.begin(), shape.end(), 0) != shape.end()) return 0;
  std::uint64_t bytes = elementSize(type);
  for (auto d : shape) {
    const auto product = checkedProduct(bytes, static_cast<std::uint64_t>(d));
    if (!product || *product > kMaximumTensorBytes) return kMaximumTensorBytes + 1;
    bytes = *product;
  }
  return bytes;
}

}  // namespace hushscribe::runtime
