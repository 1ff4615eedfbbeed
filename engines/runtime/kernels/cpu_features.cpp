#include "engines/runtime/kernels/cpu_features.h"

namespace hushscribe::runtime::kernels {

bool hasVectorKernels() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
           __builtin_cpu_supports("f16c");
  }();
  return available;
}

}  // namespace hushscribe::runtime::kernels
