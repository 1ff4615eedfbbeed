/*
 * Reports which instruction sets the kernels may use, from CPUID and the compiler's CPU-feature
 * builtins. The two kernel-level answers are worked out once and kept in function-local statics.
 */
#include "engines/runtime/kernels/cpu_features.h"

#include <cpuid.h>

namespace hushscribe::runtime::kernels {

bool hasF16C() {
  // Asked of the processor itself: not every compiler's feature test knows the name "f16c".
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid returns 0 when leaf 1 cannot be read, and that case counts as no F16C.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  __builtin_cpu_init();
  return (ecx & bit_F16C) != 0 && __builtin_cpu_supports("avx");
}

bool hasVectorKernels() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && hasF16C();
  }();
  return available;
}

bool hasWideVectorKernels() {
  static const bool available = [] {
    __builtin_cpu_init();
    // Requiring hasVectorKernels here means the wide kernels imply the narrow ones.
    return hasVectorKernels() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  }();
  return available;
}

}  // namespace hushscribe::runtime::kernels
