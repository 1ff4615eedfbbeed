// Pointwise functions of floating-point tensors, and the gated linear unit.
#include <cmath>

#include "engines/runtime/kernels/activation_rows.h"
#include "engines/runtime/kernels/vector_math.h"
#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime::ops {
namespace {

// Only float16, float32 and float64 inputs are allowed. The output keeps the input's type and
// shape.
TensorType activationOutputType(std::span<const TensorType> inputs, const Attributes&) {
  requireTypes(inputs, {DataType::float16, DataType::float32, DataType::float64}, "activation");
  return inputs[0];
}

// Functions with a `rows` form work on whole float32 rows with the vector exponential; they
// take it whenever both tensors have unit inner strides.
template <typename Function>
bool runOnRows(const TensorView& input, const TensorView& output, ThreadPool& pool) {
  // One loop runs over the output's shape with both stride sets. If either inner stride is not 1,
  // this returns false and the caller falls back to the per-element map.
  const ElementLoop<2> loop(output.shape, {input.strides, output.strides});
  if (loop.innerStride(0) != 1 || loop.innerStride(1) != 1) return false;
  const auto length = static_cast<std::size_t>(loop.rowLength());
  // Rows are spread over the pool, and each row goes whole to Function::rows.
  loop.parallelRows(pool, [&](const std::array<std::int64_t, 2>& offsets) {
    Function::rows(elementPointer<float>(input.data, offsets[0]),
                   elementPointer<float>(output.data, offsets[1]), length);
  });
  return true;
}

// For float32 with a rows form, the row path is tried first. Otherwise, or when the strides refuse
// it, Function's call operator runs per element. int32 is left out at compile time and does
// nothing here.
template <typename Function>
void runActivation(std::span<const TensorView> inputs, const TensorView& output, const Attributes&,
                   ThreadPool& pool) {
  dispatchDataType(output.type, [&]<typename T>(std::type_identity<T>) {
    // The requires clause checks at compile time whether Function declares rows. Tanh and Log do
    // not, so they always take the element map.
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
  // Negates into out first, so expInPlace can turn the whole row into e^-x in place.
  for (std::size_t i = 0; i < count; ++i) out[i] = -in[i];
  kernels::expInPlace(out, count);
}

struct Relu {
  template <typename V>
  V operator()(V x) const {
    return x > V(0) ? x : V(0);
  }
  static void rows(const float* in, float* out, std::size_t count) {
    kernels::activateRows(kernels::Activation::relu, in, out, count);
  }
};
struct Sigmoid {
  template <typename V>
  V operator()(V x) const {
    return V(1) / (V(1) + std::exp(-x));
  }
  static void rows(const float* in, float* out, std::size_t count) {
    // e^-x for the row, then 1 / (1 + e^-x) element by element; x = 0 gives 0.5.
    negativeExponentials(in, out, count);
    for (std::size_t i = 0; i < count; ++i) out[i] = 1.0f / (1.0f + out[i]);
  }
};
struct Silu {
  template <typename V>
  V operator()(V x) const {
    // x times the logistic of x, written as x / (1 + e^-x).
    return x / (V(1) + std::exp(-x));
  }
  static void rows(const float* in, float* out, std::size_t count) {
    kernels::activateRows(kernels::Activation::silu, in, out, count);
  }
};
struct Gelu {
  template <typename V>
  V operator()(V x) const {
    // Exact GELU through the error function, with 1/√2 as the constant. For example, x = 1 gives
    // 0.5 · (1 + erf(0.7071)) ≈ 0.841.
    return V(0.5) * x * (V(1) + std::erf(x * V(0.70710678118654752440)));
  }
  static void rows(const float* in, float* out, std::size_t count) {
    kernels::activateRows(kernels::Activation::gelu, in, out, count);
  }
};
struct Tanh {
  template <typename V>
  V operator()(V x) const {
    return std::tanh(x);
  }
};
struct Log {
  template <typename V>
  V operator()(V x) const {
    // Non-positive elements give NaN or negative infinity, as std::log does.
    return std::log(x);
  }
};

// clamp: each element limited to [`minimum`, `maximum`] (either may be left out).
void runClamp(std::span<const TensorView> inputs, const TensorView& output,
              const Attributes& attributes, ThreadPool& pool) {
  // A missing bound defaults to the matching infinity, so that side clamps nothing. For example,
  // minimum 0 with no maximum turns -2 into 0 and leaves 5 as 5.
  const double low = floatAttribute(attributes, "minimum", -HUGE_VAL);
  const double high = floatAttribute(attributes, "maximum", HUGE_VAL);
  dispatchDataType(output.type, [&]<typename T>(std::type_identity<T>) {
    if constexpr (!std::is_same_v<T, std::int32_t>) {
      using V = ComputeType<T>;
      mapUnary<T, T>(inputs[0], output, pool, [&](V x) {
        // Both bounds are converted to the compute type first. Applying max and then min means
        // that, when minimum exceeds maximum, every element becomes maximum.
        return std::min(std::max(x, static_cast<V>(low)), static_cast<V>(high));
      });
    }
  });
}

// glu: the input halved along `axis` (default -1); the first half times the logistic of the second.
TensorType gluOutputType(std::span<const TensorType> inputs, const Attributes& attributes) {
  // Type checks come from activationOutputType; only the length of the halved axis changes.
  TensorType result = activationOutputType(inputs, attributes);
  const std::size_t axis = normalizeAxis(intAttribute(attributes, "axis", -1), result.shape.size());
  // An odd length cannot split into equal halves. Along the last axis, [2, 7] is refused while [2,
  // 8] gives [2, 4].
  if (result.shape[axis] % 2 != 0) throw OpError("glu needs an even axis to halve");
  result.shape[axis] /= 2;
  return result;
}

// a · logistic(b) over float32 rows with the vector exponential, when all three have unit inner
// strides.
bool gluOnRows(const TensorView& first, const TensorView& second, const TensorView& output,
               ThreadPool& pool) {
  const ElementLoop<3> loop(output.shape, {first.strides, second.strides, output.strides});
  if (loop.innerStride(0) != 1 || loop.innerStride(1) != 1 || loop.innerStride(2) != 1) {
    return false;
  }
  const auto length = static_cast<std::size_t>(loop.rowLength());
  loop.parallelRows(pool, [&](const std::array<std::int64_t, 3>& offsets) {
    const float* a = elementPointer<float>(first.data, offsets[0]);
    float* out = elementPointer<float>(output.data, offsets[2]);
    // The scratch buffer is thread_local, so each worker reuses its own and no two threads share
    // one.
    thread_local std::vector<float> exponentials;
    exponentials.resize(length);
    negativeExponentials(elementPointer<float>(second.data, offsets[1]), exponentials.data(),
                         length);
    // a / (1 + e^-b) equals a times the logistic of b, at one division per element.
    for (std::size_t i = 0; i < length; ++i) out[i] = a[i] / (1.0f + exponentials[i]);
  });
  return true;
}

void runGlu(std::span<const TensorView> inputs, const TensorView& output,
            const Attributes& attributes, ThreadPool& pool) {
  const TensorView& x = inputs[0];
  const std::size_t axis = normalizeAxis(intAttribute(attributes, "axis", -1), x.rank());
  // Both halves are views over x with the axis length halved. The second starts half the axis
  // further on, moved in bytes because data is a byte pointer. For a float32 axis of 8 with stride
  // 4, that is 4 · 4 · 4 = 64 bytes in.
  TensorView first = x, second = x;
  first.shape[axis] /= 2;
  second.shape[axis] /= 2;
  second.data +=
      first.shape[axis] * x.strides[axis] * static_cast<std::int64_t>(elementSize(x.type));
  // Only float32 tries the row path; other types and strided rows go to mapBinary.
  if (output.type == DataType::float32 && gluOnRows(first, second, output, pool)) return;
  dispatchDataType(output.type, [&]<typename T>(std::type_identity<T>) {
    if constexpr (!std::is_same_v<T, std::int32_t>) {
      // The same a / (1 + e^-b), computed per element in the compute type.
      mapBinary<T>(first, second, output, pool,
                   [](auto a, auto b) { return a / (decltype(a)(1) + std::exp(-b)); });
    }
  });
}

using kernels::Activation;

// An activation the epilogue of the product whose result it reads can apply instead.
constexpr OpTraits fusableActivation(Activation activation) {
  return {.fusableEpilogue = {.activation = activation}};
}

// Each entry gives the op's name, its fewest and most inputs, its output-type function, its run
// function and optional traits. In this table only relu runs in place. Relu, silu and gelu can be
// taken over by the epilogue of the product they read from, while sigmoid, tanh, log, clamp and
// glu carry no traits.
const OpDefinition kOps[] = {
    {"relu",
     1,
     1,
     activationOutputType,
     runActivation<Relu>,
     {.fusableEpilogue = {.activation = Activation::relu}, .runsInPlace = true}},
    {"sigmoid", 1, 1, activationOutputType, runActivation<Sigmoid>},
    {"silu", 1, 1, activationOutputType, runActivation<Silu>, fusableActivation(Activation::silu)},
    {"gelu", 1, 1, activationOutputType, runActivation<Gelu>, fusableActivation(Activation::gelu)},
    {"tanh", 1, 1, activationOutputType, runActivation<Tanh>},
    {"log", 1, 1, activationOutputType, runActivation<Log>},
    {"clamp", 1, 1, activationOutputType, runClamp},
    {"glu", 1, 1, gluOutputType, runGlu},
};

}  // namespace

// The span refers to the static table, so it stays valid for the whole program.
std::span<const OpDefinition> activationOps() { return kOps; }

}  // namespace hushscribe::runtime::ops
