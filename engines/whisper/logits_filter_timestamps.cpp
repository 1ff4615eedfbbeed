/*
 * Applies the timestamp rules in place to one decoder step's logits; tokens at or above
 * timeTokenBegin count as timestamps. filterLogits finds where the sampled tokens begin and
 * forbids the no-timestamps token. It then uses the last one or two sampled tokens to choose
 * between text and timestamps, and forbids timestamps earlier than the last one. Finally,
 * forceTimestampWhenLikelier compares the total timestamp probability with the best text token.
 */
#include "engines/whisper/logits_filter_timestamps.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

#include "engines/runtime/kernels/vector_routines.h"
#include "engines/whisper/logits_filter_scores.h"
#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {
namespace {

// Serves as an open end for suppressRange, which clamps it to the vocabulary, so every id from the
// start id upward is forbidden.
constexpr TokenId kVocabularyEnd = std::numeric_limits<TokenId>::max();

}  // namespace

TimestampRulesFilter::TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin,
                                           std::optional<std::int64_t> maxInitialTimestampIndex,
                                           bool isModelMultilingual)
    : specialTokens_(specialTokens),
      sampleBegin_(sampleBegin),
      maxInitialTimestampIndex_(maxInitialTimestampIndex),
      isModelMultilingual_(isModelMultilingual) {}

std::optional<std::size_t> TimestampRulesFilter::effectiveSampleBegin(
    std::span<const TokenId> tokens) const {
  // A negative sampleBegin is clamped to 0.
  const auto begin = static_cast<std::size_t>(std::max<std::int64_t>(sampleBegin_, 0));
  if (!isModelMultilingual_) return begin;
  // The prompt's task token ends the part that is forced on a multilingual model.
  for (std::size_t position = 0; position < std::min<std::size_t>(3, tokens.size()); ++position) {
    const TokenId token = tokens[position];
    if (token == specialTokens_.transcribeToken || token == specialTokens_.translateToken) {
      return std::max(position + 1, begin);
    }
  }
  return std::nullopt;
}

runtime::MultiArray TimestampRulesFilter::filterLogits(const runtime::MultiArray& logits,
                                                       std::span<const TokenId> tokens) const {
  const auto begin = effectiveSampleBegin(tokens);
  // Until the sampled part is reached, or when a multilingual prompt has no task token, the logits
  // pass through unchanged.
  if (!begin || tokens.size() < *begin) return logits;
  const TokenId timeBegin = specialTokens_.timeTokenBegin;
  const TokenId noTimestamps[] = {specialTokens_.noTimestampsToken};
  suppressTokens(logits, noTimestamps);

  if (tokens.size() > *begin) {
    const auto sampled = tokens.subspan(*begin);
    const bool lastWasTimestamp = sampled.back() >= timeBegin;
    // With only one sampled token, the penultimate counts as a timestamp, so a lone first
    // timestamp is handled like a closed pair and text must follow it.
    const bool penultimateWasTimestamp =
        sampled.size() < 2 || sampled[sampled.size() - 2] >= timeBegin;
    if (lastWasTimestamp) {
      if (penultimateWasTimestamp) {
        // A pair closed a segment: text must follow.
        suppressRange(logits, timeBegin, kVocabularyEnd);
      } else {
        // A single timestamp: only its partner or the end may follow.
        suppressRange(logits, 0, specialTokens_.endToken);
      }
    }
    const auto lastTimestamp = std::find_if(sampled.rbegin(), sampled.rend(),
                                            [&](TokenId token) { return token >= timeBegin; });
    if (lastTimestamp != sampled.rend()) {
      // Timestamps never go back, and a closed segment is never empty.
      const bool closesSegment = lastWasTimestamp && !penultimateWasTimestamp;
      // After a lone timestamp that follows text, the same id stays allowed; in every other case
      // the next timestamp must be strictly later. Example: with a last timestamp T, ids timeBegin
      // ..< T are forbidden in the first case and timeBegin ..< T + 1 in the others.
      suppressRange(logits, timeBegin, closesSegment ? *lastTimestamp : *lastTimestamp + 1);
    }
  }

  forceTimestampWhenLikelier(logits);
  return logits;
}

void TimestampRulesFilter::forceTimestampWhenLikelier(const runtime::MultiArray& logits) const {
  std::vector<float> logProbs;
  try {
    // Any failure while reading the scores skips the forcing with a log line instead of failing
    // the step.
    logProbs = scoresOf(logits);
  } catch (const std::exception& error) {
    Logging::error("TimestampRulesFilter error: {}", error.what());
    return;
  }
  const auto timeBegin = static_cast<std::size_t>(specialTokens_.timeTokenBegin);
  // A vocabulary with no timestamp ids leaves nothing to compare, so the logits are left as they
  // are.
  if (timeBegin >= logProbs.size()) {
    Logging::error("Cannot create logProb arrays");
    return;
  }
  // Normalises in place over the already filtered scores, so forbidden ids add nothing to either
  // side of the comparison.
  runtime::kernels::logSoftmax(logProbs, logProbs);
  const std::span<const float> all(logProbs);
  const float timestampLogProb = runtime::kernels::logSumExp(all.subspan(timeBegin));
  const float maxTextTokenLogProb = runtime::kernels::maximum(all.first(timeBegin)).value;
  // Example: 50 timestamps at 0.01 each total 0.5, which beats a best text token at 0.3, so every
  // text id is forbidden.
  if (timestampLogProb > maxTextTokenLogProb) {
    suppressRange(logits, 0, specialTokens_.timeTokenBegin);
  }
}

}  // namespace hushscribe::whisper
