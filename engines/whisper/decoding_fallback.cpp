/*
 * Picks the first failing quality check of a decoding attempt, in the order the header gives, and
 * says whether that check calls for a retry at a higher temperature.
 */
#include "engines/whisper/decoding_fallback.h"

namespace hushscribe::whisper {

std::optional<DecodingFallback> DecodingFallback::make(const DecodingOptions& options,
                                                       bool isFirstTokenLogProbTooLow,
                                                       float noSpeechProb, float compressionRatio,
                                                       float avgLogProb) {
  if (isFirstTokenLogProbTooLow) return DecodingFallback{true, "firstTokenLogProbThreshold"};
  // Silence is checked before the ratio and log-probability rules, so a window judged silent is
  // never retried even when its text also fails them.
  if (options.noSpeechThreshold && noSpeechProb > *options.noSpeechThreshold) {
    return DecodingFallback{false, "silence"};
  }
  if (options.compressionRatioThreshold && compressionRatio > *options.compressionRatioThreshold) {
    return DecodingFallback{true, "compressionRatioThreshold"};
  }
  if (options.logProbThreshold && avgLogProb < *options.logProbThreshold) {
    return DecodingFallback{true, "logProbThreshold"};
  }
  return std::nullopt;
}

}  // namespace hushscribe::whisper
