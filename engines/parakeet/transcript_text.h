#pragma once

#include <spdlog/logger.h>

#include <map>
#include <string>
#include <vector>

#include "engines/parakeet/asr_result.h"

namespace hushscribe::tidewell {

using Vocabulary = std::map<int, std::string>;  // token id to token text

// The emitted tokens of one transcription, as parallel lists.
struct DecodedTokens {
  std::vector<int> ids;
  std::vector<int> timestamps;  // global encoder frames
  std::vector<float> confidences;
  std::vector<int> durations;  // frames; may be shorter than ids (missing count as 0)
};

// The vocabulary pieces joined, word-start markers as spaces, spaces and tabs trimmed at the
// ends. Ids without a (non-empty) entry add nothing.
std::string textOf(const std::vector<int>& ids, const Vocabulary& vocabulary);

// 0.1 for an empty text, else the mean token confidence clamped to [0.1, 1.0] (0.5 with a
// warning when the confidences do not match the tokens).
float confidenceOf(const std::string& text, const DecodedTokens& tokens, spdlog::logger& logger);

// One timing per token, in timestamp order; empty unless ids, timestamps and confidences have
// the same non-zero count.
std::vector<TokenTiming> tokenTimingsOf(const DecodedTokens& tokens, const Vocabulary& vocabulary);

// Text, confidence and timings together; duration and processing time as given.
ASRResult makeResult(const DecodedTokens& tokens, const Vocabulary& vocabulary, double duration,
                     double processingTime, spdlog::logger& logger);

}  // namespace hushscribe::tidewell
