// Pointwise activation functions of floating-point tensors.
#include <cmath>

#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime {
namespace {

TensorType activationOutputType(std::span<const TensorType> inputs, const Attributes&) {
  requireTypes(inputs, {DataType::float16, DataType::float32, DataType::float64}, "activation");
  return inputs[0];
}

template <typename Function>
void runActivation(std::span<const TensorView> inputs, const TensorView& output, const Attributes&,
                   ThreadPool& pool) {
  dispatchDataType(output.type, [&]<typename T>(std::type_identity<T>) {
    if constexpr (!std::is_same_v<T, std::int32_t>) {
      mapUnary<T, T>(inputs[0], output, pool, Function{});
    }
  });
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
};
struct Silu {
  template <typename V>
  V operator()(V x) const {
    return x / (V(1) + std::exp(-x));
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
