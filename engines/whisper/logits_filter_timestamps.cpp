#include "engines/whisper/logits_filter_timestamps.h"

namespace hushscribe::whisper {

TimestampRulesFilter::TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin,
                                           std::optional<std::int64_t> maxInitialTimestampIndex,
                                           bool isModelMultilingual)
    : specialTokens_(specialTokens),
      sampleBegin_(sampleBegin),
      maxInitialTimestampIndex_(maxInitialTimestampIndex),
      isModelMultilingual_(isModelMultilingual) {}

std::optional<std::size_t> TimestampRulesFilter::effectiveSampleBegin(
    std::span<const TokenId>) const {
  return std::nullopt;
}

runtime::MultiArray TimestampRulesFilter::filterLogits(const runtime::MultiArray& logits,
                                                       std::span<const TokenId>) const {
  return logits;
}

}  // namespace hushscribe::whisper
