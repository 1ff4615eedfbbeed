#pragma once

#include <optional>
#include <string>

#include "engines/whisper/decoding_options.h"

namespace hushscribe::whisper {

// Whether a decoding attempt's text is poor enough to try again at a higher temperature, and why.
struct DecodingFallback {
  bool needsFallback = false;
  std::string fallbackReason;

  // The first rule that matches decides: a first token below firstTokenLogProbThreshold
  // (fallback), noSpeechProb above noSpeechThreshold ("silence", no fallback), compressionRatio
  // above compressionRatioThreshold, avgLogProb below logProbThreshold (both fallback). Nothing
  // when no rule matches. Comparisons are strict, so NaN never matches.
  static std::optional<DecodingFallback> make(const DecodingOptions& options,
                                              bool isFirstTokenLogProbTooLow, float noSpeechProb,
                                              float compressionRatio, float avgLogProb);

  bool operator==(const DecodingFallback&) const = default;
};

}  // namespace hushscribe::whisper
