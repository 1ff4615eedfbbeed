#pragma once

#include <optional>

#include "engines/runtime/multi_array.h"

namespace hushscribe::parakeet {

// The prediction network's recurrent state carried from one decode call to the next. The arrays
// are references: the decoder writes new states into them in place, and copies of a state share
// them.
struct TdtDecoderState {
  static constexpr std::int64_t hiddenSize = 640;

  // Zero-filled [layers, 1, 640] arrays; throws the runtime's error when they cannot be made.
  explicit TdtDecoderState(int layers = 2);

  runtime::MultiArray hiddenState;
  runtime::MultiArray cellState;
  std::optional<int> lastToken;
  std::optional<runtime::MultiArray> predictorOutput;  // the last "decoder" output
  std::optional<int> timeJump;  // frames past the previous window's end decoding stopped at

  // Zero-fills both arrays in place and forgets the token history and position.
  void reset();
};

// Writes zeros into every element of the array, through its strides.
void zeroFill(const runtime::MultiArray& array);

}  // namespace hushscribe::parakeet
