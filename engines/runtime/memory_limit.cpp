#include "engines/runtime/memory_limit.h"

#include <unistd.h>

#include "engines/runtime/size_limits.h"

namespace hushscribe::runtime {

std::uint64_t machineWorkingMemoryLimit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  // A system that does not tell leaves only the bound every tensor keeps to.
  if (pages <= 0 || pageSize <= 0) return kMaximumTensorBytes;
  const auto physical =
      checkedProduct(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(pageSize));
  return physical.value_or(UINT64_MAX) / 4;
}

}  // namespace hushscribe::runtime
