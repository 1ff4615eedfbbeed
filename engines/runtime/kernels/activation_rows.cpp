#include "engines/runtime/kernels/activation_rows.h"

#include <cmath>
#include <cstring>

#include "engines/runtime/kernels/vector_math.h"

namespace hushscribe::runtime::kernels {

void activateRows(Activation activation, const float* in, float* out, std::size_t count) {
  switch (activation) {
    case Activation::relu:
      for (std::size_t i = 0; i < count; ++i) out[i] = in[i] > 0.0f ? in[i] : 0.0f;
      return;
    case Activation::silu:
      // x · logistic(x) = x / (1 + e^-x), with the vector exponential.
      for (std::size_t i = 0; i < count; ++i) out[i] = -in[i];
      expInPlace(out, count);
      for (std::size_t i = 0; i < count; ++i) out[i] = in[i] / (1.0f + out[i]);
      return;
    case Activation::gelu:
      for (std::size_t i = 0; i < count; ++i) {
        out[i] = 0.5f * in[i] * (1.0f + std::erf(in[i] * 0.70710678118654752440f));
      }
      return;
    case Activation::none:
      break;
  }
  std::memcpy(out, in, count * sizeof(float));
}

}  // namespace hushscribe::runtime::kernels
