#pragma once

#include <spdlog/logger.h>

#include <map>
#include <string>
#include <vector>

#include "engines/parakeet/asr_result.h"
#include "engines/parakeet/emitted_token.h"

namespace hushscribe::parakeet {

using Vocabulary = std::map<int, std::string>;  // token id to token text

// The vocabulary pieces joined, word-start markers as spaces, spaces and tabs trimmed at the
// ends. Ids without a (non-empty) entry add nothing.
std::string textOf(const std::vector<EmittedToken>& tokens, const Vocabulary& vocabulary);

// 0.1 for an empty text, else the mean token confidence clamped to [0.1, 1.0] (0.5 with a
// warning when a text comes without tokens).
float confidenceOf(const std::string& text, const std::vector<EmittedToken>& tokens,
                   spdlog::logger& logger);

// One timing per token, in frame order.
std::vector<TokenTiming> tokenTimingsOf(const std::vector<EmittedToken>& tokens,
                                        const Vocabulary& vocabulary);

// Text, confidence and timings together; duration and processing time as given. Tokens without
// a vocabulary entry are counted in a warning.
ASRResult makeResult(const std::vector<EmittedToken>& tokens, const Vocabulary& vocabulary,
                     double duration, double processingTime, spdlog::logger& logger);

}  // namespace hushscribe::parakeet
