#pragma once

#include <cstdint>
#include <optional>

#include "engines/whisper/logits_filtering.h"

namespace hushscribe::whisper {

// Keeps the timestamps of a timestamped transcription well formed: they come in pairs that
// close a segment, never go backwards, and a closed segment has a length. When the timestamps
// together are more probable than any single text token, a timestamp is forced.
class TimestampRulesFilter : public LogitsFiltering {
 public:
  TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin,
                       std::optional<std::int64_t> maxInitialTimestampIndex,
                       bool isModelMultilingual);

  std::optional<std::int64_t> maxInitialTimestampIndex() const { return maxInitialTimestampIndex_; }

  runtime::MultiArray filterLogits(const runtime::MultiArray& logits,
                                   std::span<const TokenId> tokens) const override;

 private:
  // Where sampling starts for `tokens`; nothing when a multilingual prompt has no task token.
  std::optional<std::size_t> effectiveSampleBegin(std::span<const TokenId> tokens) const;
  // Forbids every text token when the timestamps together are likelier than the best of them.
  void forceTimestampWhenLikelier(const runtime::MultiArray& logits) const;

  SpecialTokens specialTokens_;
  std::int64_t sampleBegin_;
  std::optional<std::int64_t> maxInitialTimestampIndex_;
  bool isModelMultilingual_;
};

}  // namespace hushscribe::whisper
