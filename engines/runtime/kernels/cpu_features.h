#pragma once

namespace hushscribe::runtime::kernels {

// Whether this CPU runs the AVX2 + FMA kernels; checked once.
bool hasAvx2Fma();

}  // namespace hushscribe::runtime::kernels
