#pragma once

#include <span>

#include "engines/runtime/multi_array.h"
#include "engines/whisper/special_tokens.h"

namespace hushscribe::whisper {

// A rule that forbids tokens at a decoder step by setting their scores to minus infinity.
class LogitsFiltering {
 public:
  virtual ~LogitsFiltering() = default;

  // Changes `logits` (shape [1, 1, vocabulary], float16 or float32, any strides) in place for
  // the next token after `tokens` and returns the same array.
  virtual runtime::MultiArray filterLogits(const runtime::MultiArray& logits,
                                           std::span<const TokenId> tokens) const = 0;
};

}  // namespace hushscribe::whisper
