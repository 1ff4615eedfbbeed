#pragma once

#include <span>

#include "engines/whisper/special_tokens.h"

namespace hushscribe::whisper {

// How well the token ids (as 32-bit little-endian integers) compress with deflate: repetitive
// text compresses well. +inf when compression fails.
float compressionRatio(std::span<const TokenId> tokens);

// The mean of the log-probabilities; NaN for none.
float averageLogProb(std::span<const float> logProbs);

}  // namespace hushscribe::whisper
