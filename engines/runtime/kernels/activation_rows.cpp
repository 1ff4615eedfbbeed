#include "engines/runtime/kernels/activation_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engines/runtime/kernels/vector_math.h"

namespace hushscribe::runtime::kernels {
namespace {

// x/2 · (1 + erf(x/√2)) = x/2 · erfc(z) with z = -x/√2, where erfc(z) = t·e^(-z² + P(t)) with
// t = 1/(1 + |z|/2) for z ≥ 0 and 2 minus that below (a rational fit with a relative error under
// 1.2e-7 over the whole line): unlike 1 + erf, it keeps its relative precision where the result
// nears 0, and its exponentials go to the vector routine a block at a time.
void geluRows(const float* in, float* out, std::size_t count) {
  constexpr std::size_t kBlock = 256;
  constexpr float kLowestExponent = -80.0f;
  float t[kBlock], exponent[kBlock];
  for (std::size_t from = 0; from < count; from += kBlock) {
    const std::size_t n = std::min(kBlock, count - from);
    for (std::size_t i = 0; i < n; ++i) {
      const float a = std::fabs(in[from + i]) * 0.70710678118654752440f;
      const float s = 1.0f / (1.0f + 0.5f * a);
      const float p = -1.26551223f +
                      s * (1.00002368f +
                           s * (0.37409196f +
                                s * (0.09678418f +
                                     s * (-0.18628806f +
                                          s * (0.27886807f +
                                               s * (-1.13520398f +
                                                    s * (1.48851587f + s * (-0.82215223f +
                                                                            s * 0.17087277f))))))));
      // Below e^-80 the result is under 1e-34: it is taken as 0, since subnormal numbers on the
      // way would each cost a hundred times an ordinary one.
      const float e = p - a * a;
      t[i] = e < kLowestExponent ? 0.0f : s;
      exponent[i] = std::max(e, kLowestExponent);
    }
    expInPlace(exponent, n);
    for (std::size_t i = 0; i < n; ++i) {
      const float x = in[from + i];
      const float tail = t[i] * exponent[i];  // erfc(|z|)
      out[from + i] = 0.5f * x * (x <= 0.0f ? tail : 2.0f - tail);
    }
  }
}

}  // namespace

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
      geluRows(in, out, count);
      return;
    case Activation::none:
      break;
  }
  std::memcpy(out, in, count * sizeof(float));
}

}  // namespace hushscribe::runtime::kernels
