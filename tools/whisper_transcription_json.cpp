/*
 * Flattens Whisper results into one JSON object. The text and language come from
 * whisperTranscript, plus a timing entry for each non-special token with its segment's start and
 * end and the exponent of its log probability. The mean of those confidences is the overall
 * confidence.
 */
#include "tools/whisper_transcription_json.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "transcription/whisper_requests.h"

namespace hushscribe::tools {

nlohmann::json whisperTranscriptionJson(
    const std::vector<std::shared_ptr<whisper::TranscriptionResult>>& results,
    const whisper::WhisperTokenizerWrapper& tokenizer, double processingTime) {
  const auto transcript = whisperTranscript(results);
  const auto specialTokenBegin = tokenizer.specialTokens().specialTokenBegin;
  nlohmann::json timings = nlohmann::json::array();
  double confidenceSum = 0;
  for (const auto& result : results) {
    for (const auto& segment : result->segments()) {
      for (std::size_t i = 0; i < segment.tokens.size(); ++i) {
        const auto token = segment.tokens[i];
        // Ids from specialTokenBegin upward, the special and timestamp tokens, get no timing.
        if (token >= specialTokenBegin) continue;
        // A token without a recorded log probability counts as 0, i.e. confidence 1. A log
        // probability of −0.105 gives about 0.90.
        const double logProb =
            i < segment.tokenLogProbs.size() && segment.tokenLogProbs[i].contains(token)
                ? segment.tokenLogProbs[i].at(token)
                : 0.0;
        const double confidence = std::exp(logProb);
        confidenceSum += confidence;
        timings.push_back({{"token", tokenizer.decode(std::vector{token})},
                           {"tokenId", token},
                           {"startTime", segment.start},
                           {"endTime", segment.end},
                           {"confidence", confidence}});
      }
    }
  }
  // results must not be empty, since duration is read from the first result.
  return {
      {"text", transcript.text},
      {"confidence", timings.empty() ? 0.0 : confidenceSum / static_cast<double>(timings.size())},
      {"duration", results.front()->timings().inputAudioSeconds},
      {"processingTime", processingTime},
      {"tokenTimings", std::move(timings)},
      {"language", transcript.languageCode},
      {"engine", "whisper"}};
}

}  // namespace hushscribe::tools
