#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engines/runtime/data_type.h"

namespace hushscribe::runtime {

// The bounds every tensor of a model keeps to. A model file comes from the network: its shapes
// and attributes are checked against these when it loads, so that the size arithmetic of the
// ops and the memory plan stays far from overflow.
inline constexpr std::size_t kMaximumRank = 8;
inline constexpr std::int64_t kMaximumDimension = std::int64_t{1} << 31;
inline constexpr std::uint64_t kMaximumTensorBytes = std::uint64_t{1} << 40;

// a + b and a · b, or nothing when the result does not fit in T.
template <std::integral T>
std::optional<T> checkedSum(T a, T b) {
  T result;
  if (__builtin_add_overflow(a, b, &result)) return std::nullopt;
  return result;
}

template <std::integral T>
std::optional<T> checkedProduct(T a, T b) {
  T result;
  if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
  return result;
}

// a + b, held at the largest value instead of wrapping around: for totals that are compared
// with a limit afterwards.
inline std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) {
  return checkedSum(a, b).value_or(UINT64_MAX);
}

// The bytes of a dense tensor of this type and shape (dimensions not negative); more than
// kMaximumTensorBytes for any larger one.
std::uint64_t tensorBytes(DataType type, const Shape& shape);

}  // namespace hushscribe::runtime
