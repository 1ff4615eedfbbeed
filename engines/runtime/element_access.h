#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "engines/runtime/data_type.h"
#include "engines/runtime/float16.h"

namespace hushscribe::runtime {

// The storage type of a float16 element, distinct from any integer type so templates can tell.
struct Half {
  std::uint16_t bits;
};

// The type arithmetic on an element is done in: float for float16, the element type otherwise.
template <typename T>
struct ComputeTypeOf {
  using type = T;
};
template <>
struct ComputeTypeOf<Half> {
  using type = float;
};
template <typename T>
using ComputeType = typename ComputeTypeOf<T>::type;

template <typename T>
inline ComputeType<T> loadElement(const T* p) {
  if constexpr (std::is_same_v<T, Half>) {
    return halfToFloat(p->bits);
  } else {
    return *p;
  }
}

// Converts a value of any of the compute types into an element: float16 rounds to nearest even
// in one step, int32 truncates toward zero and saturates (NaN becomes 0).
template <typename T, typename V>
inline void storeElement(T* p, V value) {
  if constexpr (std::is_same_v<T, Half>) {
    if constexpr (std::is_same_v<V, double>) {
      p->bits = doubleToHalf(value);
    } else {
      p->bits = floatToHalf(static_cast<float>(value));
    }
  } else if constexpr (std::is_same_v<T, std::int32_t> && std::is_floating_point_v<V>) {
    if (std::isnan(value)) {
      *p = 0;
    } else if (value >= static_cast<V>(std::numeric_limits<std::int32_t>::max())) {
      *p = std::numeric_limits<std::int32_t>::max();
    } else if (value <= static_cast<V>(std::numeric_limits<std::int32_t>::min())) {
      *p = std::numeric_limits<std::int32_t>::min();
    } else {
      *p = static_cast<std::int32_t>(value);
    }
  } else {
    *p = static_cast<T>(value);
  }
}

// Calls f(std::type_identity<T>{}) with the element type of `type`.
template <typename F>
decltype(auto) dispatchDataType(DataType type, F&& f) {
  switch (type) {
    case DataType::float16:
      return f(std::type_identity<Half>{});
    case DataType::float64:
      return f(std::type_identity<double>{});
    case DataType::int32:
      return f(std::type_identity<std::int32_t>{});
    case DataType::bfloat16:
    case DataType::int8:
      // Loading refuses graphs that would bring weight storage here.
      throw std::logic_error("element access to " + dataTypeName(type) + " weights");
    case DataType::float32:
      break;
  }
  return f(std::type_identity<float>{});
}

template <typename T>
inline T* elementPointer(std::byte* data, std::int64_t offset) {
  return reinterpret_cast<T*>(data) + offset;
}

double loadAsDouble(DataType type, std::byte* data, std::int64_t offset);
void storeFromDouble(DataType type, std::byte* data, std::int64_t offset, double value);

}  // namespace hushscribe::runtime
