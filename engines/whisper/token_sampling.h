#pragma once

#include <vector>

#include "engines/runtime/multi_array.h"
#include "engines/whisper/special_tokens.h"

namespace hushscribe::whisper {

// The tokens of a decoding so far with the log-probability each was chosen with.
struct SamplingResult {
  std::vector<TokenId> tokens;
  std::vector<float> logProbs;
  bool completed = false;  // the last token ends the text

  bool operator==(const SamplingResult&) const = default;
};

// Chooses the next token from a decoder step's (filtered) logits. One sampler serves one
// decoding attempt.
class TokenSampling {
 public:
  virtual ~TokenSampling() = default;

  // `tokens` and `logProbs` with one more token chosen from `logits` (shape [1, 1, vocabulary]).
  virtual SamplingResult update(std::vector<TokenId> tokens, const runtime::MultiArray& logits,
                                std::vector<float> logProbs) = 0;
  // The lists ending with the end token, which is appended (log-probability 0) unless it is
  // already last; completed.
  virtual SamplingResult finalize(std::vector<TokenId> tokens,
                                  std::vector<float> logProbs) const = 0;
};

}  // namespace hushscribe::whisper
