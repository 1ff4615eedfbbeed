#include "engines/runtime/kernels/cpu_features.h"

namespace hushscribe::runtime::kernels {

bool hasAvx2Fma() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return available;
}

}  // namespace hushscribe::runtime::kernels
