#include "engines/parakeet/transcript_text.h"

#include <algorithm>
#include <numeric>

namespace hushscribe::tidewell {
namespace {

constexpr double kFrameSeconds = 0.08;
constexpr std::string_view kWordStart = "\u2581";

std::string withMarkersAsSpaces(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  std::size_t from = 0;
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
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

}  // namespace

std::string textOf(const std::vector<int>& ids, const Vocabulary& vocabulary) {
  std::string joined;
  for (const int id : ids) {
    const auto entry = vocabulary.find(id);
    if (entry != vocabulary.end()) joined += entry->second;
  }
  return trimmed(withMarkersAsSpaces(joined), " \t");
}

float confidenceOf(const std::string& text, const DecodedTokens& tokens, spdlog::logger& logger) {
  if (trimmed(text, " \t\n\r\v\f").empty()) return 0.1f;
  if (tokens.confidences.empty() || tokens.confidences.size() != tokens.ids.size()) {
    logger.warn("Expected token confidences but got none - this should not happen");
    return 0.5f;
  }
  const double sum = std::accumulate(tokens.confidences.begin(), tokens.confidences.end(), 0.0);
  return std::clamp(static_cast<float>(sum / tokens.confidences.size()), 0.1f, 1.0f);
}

std::vector<TokenTiming> tokenTimingsOf(const DecodedTokens& tokens, const Vocabulary& vocabulary) {
  const auto count = tokens.ids.size();
  if (count == 0 || tokens.timestamps.size() != count || tokens.confidences.size() != count) {
    return {};
  }
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return tokens.timestamps[a] < tokens.timestamps[b];
  });
  std::vector<TokenTiming> timings;
  timings.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const auto i = order[k];
    const int id = tokens.ids[i];
    const double start = tokens.timestamps[i] * kFrameSeconds;
    const int duration = i < tokens.durations.size() ? tokens.durations[i] : 0;
    double end = 0;
    if (duration > 0) {
      end = start + std::max(kFrameSeconds, duration * kFrameSeconds);
    } else if (k + 1 == count) {
      end = start + kFrameSeconds;
    } else {
      end = std::max(start + kFrameSeconds, tokens.timestamps[order[k + 1]] * kFrameSeconds);
    }
    end = std::max(end, start + 0.001);
    const auto entry = vocabulary.find(id);
    const auto text = entry != vocabulary.end() ? entry->second : "token_" + std::to_string(id);
    timings.push_back({withMarkersAsSpaces(text), id, start, end, tokens.confidences[i]});
  }
  return timings;
}

ASRResult makeResult(const DecodedTokens& tokens, const Vocabulary& vocabulary, double duration,
                     double processingTime, spdlog::logger& logger) {
  ASRResult result;
  result.text = textOf(tokens.ids, vocabulary);
  result.confidence = confidenceOf(result.text, tokens, logger);
  result.duration = duration;
  result.processingTime = processingTime;
  result.tokenTimings = tokenTimingsOf(tokens, vocabulary);
  return result;
}

}  // namespace hushscribe::tidewell
