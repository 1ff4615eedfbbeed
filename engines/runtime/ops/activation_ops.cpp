// Pointwise activation functions of floating-point tensors.
#include <cmath>

#include "engines/runtime/kernels/vector_math.h"
#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime {
namespace {

TensorType activationOutputType(std::span<const TensorType> inputs, const Attributes&) {
  requireTypes(inputs, {DataType::float16, DataType::float32, DataType::float64}, "activation");
  return inputs[0];
}

// Functions with a `rows` form work on whole float32 rows with the vector exponential; they
// take it whenever both tensors have unit inner strides.
template <typename Function>
bool runOnRows(const TensorView& input, const TensorView& output, ThreadPool& pool) {
  const ElementLoop<2> loop(output.shape, {input.strides, output.strides});
  if (loop.innerStride(0) != 1 || loop.innerStride(1) != 1) return false;
  const auto length = static_cast<std::size_t>(loop.rowLength());
  loop.parallelRows(pool, [&](const std::array<std::int64_t, 2>& offsets) {
    Function::rows(elementPointer<float>(input.data, offsets[0]),
                   elementPointer<float>(output.data, offsets[1]), length);
  });
  return true;
}

template <typename Function>
void runActivation(std::span<const TensorView> inputs, const TensorView& output, const Attributes&,
                   ThreadPool& pool) {
  dispatchDataType(output.type, [&]<typename T>(std::type_identity<T>) {
    if constexpr (std::is_same_v<T, float> && requires { &Function::rows; }) {
      if (runOnRows<Function>(inputs[0], output, pool)) return;
    }
    if constexpr (!std::is_same_v<T, std::int32_t>) {
      mapUnary<T, T>(inputs[0], output, pool, Function{});
    }
  });
}

// out = e^-in, the common part of the logistic functions.
void negativeExponentials(const float* in, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = -in[i];
  kernels::expInPlace(out, count);
}

struct Relu {
  template <typename V>
  V operator()(V x) const {
    return x > V(0) ? x : V(0);
  }
};
struct Sigmoid {
  template <typename V>
  V operator()(V x) const {
    return V(1) / (V(1) + std::exp(-x));
  }
  static void rows(const float* in, float* out, std::size_t count) {
    negativeExponentials(in, out, count);
    for (std::size_t i = 0; i < count; ++i) out[i] = 1.0f / (1.0f + out[i]);
  }
};
struct Silu {
  template <typename V>
  V operator()(V x) const {
    return x / (V(1) + std::exp(-x));
  }
  static void rows(const float* in, float* out, std::size_t count) {
    negativeExponentials(in, out, count);
    for (std::size_t i = 0; i < count; ++i) out[i] = in[i] / (1.0f + out[i]);
  }
};
struct Gelu {
  template <typename V>
  V operator()(V x) const {
    return V(0.5) * x * (V(1) + std::erf(x * V(0.70710678118654752440)));
  }
};
struct Tanh {
  template <typename V>
  V operator()(V x) const {
    return std::tanh(x);
  }
};

const OpDefinition kOps[] = {
    {"relu", 1, 1, activationOutputType, runActivation<Relu>},
    {"sigmoid", 1, 1, activationOutputType, runActivation<Sigmoid>},
    {"silu", 1, 1, activationOutputType, runActivation<Silu>},
    {"gelu", 1, 1, activationOutputType, runActivation<Gelu>},
    {"tanh", 1, 1, activationOutputType, runActivation<Tanh>},
};

}  // namespace

std::span<const OpDefinition> activationOps() { return kOps; }

}  // namespace hushscribe::runtime
