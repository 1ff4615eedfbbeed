/*
 * Turns emitted tokens into transcript text, a confidence and per-token timings, which makeResult
 * bundles into one result. Text and timings both look up each id in the vocabulary and turn every
 * word-start marker into a space; timings place tokens in time at a fixed 0.08 seconds per encoder
 * frame.
 */
#include "engines/parakeet/transcript_text.h"

#include <algorithm>
#include <numeric>

namespace hushscribe::parakeet {
namespace {

constexpr double kFrameSeconds = 0.08;
constexpr std::string_view kWordStart = "\u2581";

std::string withMarkersAsSpaces(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  std::size_t from = 0;
  // Copies the text between markers and a space for each marker; e.g. marker+"he", "llo",
  // marker+"world" joined become " hello world", which textOf then trims.
  for (auto at = text.find(kWordStart); at != std::string::npos; at = text.find(kWordStart, from)) {
    result.append(text, from, at - from);
    result.push_back(' ');
    from = at + kWordStart.size();
  }
  result.append(text, from);
  return result;
}

std::string trimmed(const std::string& text, const char* characters) {
  const auto first = text.find_first_not_of(characters);
  // A text made only of the given characters trims to the empty string.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

}  // namespace

std::string textOf(const std::vector<EmittedToken>& tokens, const Vocabulary& vocabulary) {
  std::string joined;
  for (const auto& token : tokens) {
    const auto entry = vocabulary.find(token.id);
    if (entry != vocabulary.end()) joined += entry->second;
  }
  return trimmed(withMarkersAsSpaces(joined), " \t");
}

float confidenceOf(const std::string& text, const std::vector<EmittedToken>& tokens,
                   spdlog::logger& logger) {
  // A blank text scores 0.1, the same floor the clamp below uses, whatever the tokens report.
  if (trimmed(text, " \t\n\r\v\f").empty()) return 0.1f;
  if (tokens.empty()) {
    logger.warn("Expected token confidences but got none - this should not happen");
    return 0.5f;
  }
  const double sum = std::accumulate(
      tokens.begin(), tokens.end(), 0.0,
      [](double total, const EmittedToken& token) { return total + token.confidence; });
  // The mean is taken in double, e.g. confidences 0.9 and 0.5 give 0.7; a mean under 0.1 is raised
  // to 0.1.
  return std::clamp(static_cast<float>(sum / static_cast<double>(tokens.size())), 0.1f, 1.0f);
}

std::vector<TokenTiming> tokenTimingsOf(const std::vector<EmittedToken>& tokens,
                                        const Vocabulary& vocabulary) {
  auto ordered = tokens;
  // The stable sort keeps tokens sharing a frame in their emission order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const EmittedToken& a, const EmittedToken& b) { return a.frame < b.frame; });
  std::vector<TokenTiming> timings;
  timings.reserve(ordered.size());
  for (std::size_t k = 0; k < ordered.size(); ++k) {
    const auto& token = ordered[k];
    const double start = token.frame * kFrameSeconds;
    double end = 0;
    // Frame 5 with duration 2 spans 0.4 to 0.56 s; with duration 0 the end is the next token's
    // start, so frame 5 followed by frame 9 ends at 0.72, and a final token gets one frame.
    if (token.duration > 0) {
      end = start + std::max(kFrameSeconds, token.duration * kFrameSeconds);
    } else if (k + 1 == ordered.size()) {
      end = start + kFrameSeconds;
    } else {
      end = std::max(start + kFrameSeconds, ordered[k + 1].frame * kFrameSeconds);
    }
    end = std::max(end, start + 0.001);
    const auto entry = vocabulary.find(token.id);
    const auto text =
        entry != vocabulary.end() ? entry->second : "token_" + std::to_string(token.id);
    timings.push_back({withMarkersAsSpaces(text), token.id, start, end, token.confidence});
  }
  return timings;
}

ASRResult makeResult(const std::vector<EmittedToken>& tokens, const Vocabulary& vocabulary,
                     double duration, double processingTime, spdlog::logger& logger) {
  // The decoder keeps ids within the model's; a vocabulary file lacking some of them loses words
  // silently otherwise.
  const auto unknown = std::count_if(tokens.begin(), tokens.end(), [&](const EmittedToken& token) {
    return !vocabulary.contains(token.id);
  });
  if (unknown > 0) {
    logger.warn("{} of {} decoded tokens have no vocabulary entry and add no text", unknown,
                tokens.size());
  }
  ASRResult result;
  result.text = textOf(tokens, vocabulary);
  result.confidence = confidenceOf(result.text, tokens, logger);
  result.duration = duration;
  result.processingTime = processingTime;
  result.tokenTimings = tokenTimingsOf(tokens, vocabulary);
  return result;
}

}  // namespace hushscribe::parakeet
