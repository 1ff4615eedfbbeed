#pragma once

#include <span>
#include <vector>

#include "engines/runtime/multi_array.h"
#include "engines/whisper/special_tokens.h"

namespace hushscribe::whisper {

// Reading and forbidding scores of a logits array (shape [..., vocabulary], float16, float32 or
// double, any strides), addressed by token id along the last dimension. Ids outside the
// vocabulary are passed over.

// Every score as float32, in id order.
std::vector<float> scoresOf(const runtime::MultiArray& logits);

// Sets the scores of `tokens` to minus infinity.
void suppressTokens(const runtime::MultiArray& logits, std::span<const TokenId> tokens);

// Sets the scores of ids begin ..< end to minus infinity.
void suppressRange(const runtime::MultiArray& logits, TokenId begin, TokenId end);

}  // namespace hushscribe::whisper
