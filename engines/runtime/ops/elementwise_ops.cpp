// Arithmetic between two tensors with broadcasting, and conversion between element types.
#include <functional>
#include <limits>

#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime::ops {
namespace {

TensorType binaryOutputType(std::span<const TensorType> inputs, const Attributes&) {
  requireTypes(inputs, {DataType::float16, DataType::float32, DataType::float64, DataType::int32},
               "arithmetic");
  return {inputs[0].type, broadcastShapes(inputs[0].shape, inputs[1].shape)};
}

// Integer division truncates toward zero like C++; the cases C++ leaves undefined get a value
// instead of taking the process down: x / 0 is 0, and INT32_MIN / -1 stays INT32_MIN.
std::int32_t divideIntegers(std::int32_t a, std::int32_t b) {
  if (b == 0) return 0;
  if (b == -1) return a == std::numeric_limits<std::int32_t>::min() ? a : -a;
  return a / b;
}

template <typename Operation>
void runBinary(std::span<const TensorView> inputs, const TensorView& output, const Attributes&,
               ThreadPool& pool) {
  dispatchDataType(output.type, [&]<typename T>(std::type_identity<T>) {
    mapBinary<T>(inputs[0], inputs[1], output, pool, Operation{});
  });
}

// Integer results wrap around (two's complement) instead of overflowing into undefined behaviour.
template <template <typename> class Operation>
struct Wrapping {
  template <typename V>
  V operator()(V a, V b) const {
    if constexpr (std::is_same_v<V, std::int32_t>) {
      return static_cast<std::int32_t>(
          Operation<std::uint32_t>{}(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)));
    } else {
      return Operation<V>{}(a, b);
    }
  }
};
struct Divide {
  template <typename V>
  V operator()(V a, V b) const {
    if constexpr (std::is_same_v<V, std::int32_t>) {
      return divideIntegers(a, b);
    } else {
      return a / b;
    }
  }
};

struct Maximum {
  template <typename V>
  V operator()(V a, V b) const {
    return a < b ? b : a;
  }
};

TensorType castOutputType(std::span<const TensorType> inputs, const Attributes& attributes) {
  const auto target = intAttribute(attributes, "dataType");
  if (target < 0 || target > static_cast<std::int64_t>(DataType::int32)) {
    throw OpError("cast to unknown element type " + std::to_string(target));
  }
  return {static_cast<DataType>(target), inputs[0].shape};
}

void runCast(std::span<const TensorView> inputs, const TensorView& output, const Attributes&,
             ThreadPool& pool) {
  copyElements(inputs[0], output, pool);
}

// An addition the epilogue of a product can do when the product's result is one of its operands,
// and a multiplication when the other operand is a one-element constant.
constexpr OpTraits kResidualAddition{.fusableEpilogue = {.addsResidual = true}};
constexpr OpTraits kScaling{.fusableEpilogue = {.scalesByConstant = true}};

const OpDefinition kOps[] = {
    {"add", 2, 2, binaryOutputType, runBinary<Wrapping<std::plus>>, kResidualAddition},
    {"sub", 2, 2, binaryOutputType, runBinary<Wrapping<std::minus>>},
    {"mul", 2, 2, binaryOutputType, runBinary<Wrapping<std::multiplies>>, kScaling},
    {"div", 2, 2, binaryOutputType, runBinary<Divide>},
    {"maximum", 2, 2, binaryOutputType, runBinary<Maximum>},
    {"cast", 1, 1, castOutputType, runCast},
};

}  // namespace

std::span<const OpDefinition> elementwiseOps() { return kOps; }

}  // namespace hushscribe::runtime::ops
