#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "engines/whisper/logits_filtering.h"

namespace hushscribe::whisper {

// Forbids a fixed list of tokens at every step.
class SuppressTokensFilter : public LogitsFiltering {
 public:
  explicit SuppressTokensFilter(std::vector<TokenId> suppressTokens);

  const std::vector<TokenId>& suppressTokens() const { return suppressTokens_; }

  runtime::MultiArray filterLogits(const runtime::MultiArray& logits,
                                   std::span<const TokenId> tokens) const override;

 private:
  std::vector<TokenId> suppressTokens_;
};

// Keeps the first sampled token (at position sampleBegin) from being a blank or the end: a
// window must not open with nothing.
class SuppressBlankFilter : public LogitsFiltering {
 public:
  SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin);

  runtime::MultiArray filterLogits(const runtime::MultiArray& logits,
                                   std::span<const TokenId> tokens) const override;

 private:
  std::int64_t sampleBegin_;
  std::vector<TokenId> suppressTokens_;  // the whitespace and the end token
};

// Allows only language tokens from position sampleBegin on: the step that detects the language.
class LanguageLogitsFilter : public LogitsFiltering {
 public:
  LanguageLogitsFilter(const std::set<TokenId>& allLanguageTokens, std::int64_t logitsDim,
                       std::int64_t sampleBegin);

  runtime::MultiArray filterLogits(const runtime::MultiArray& logits,
                                   std::span<const TokenId> tokens) const override;

 private:
  std::int64_t sampleBegin_;
  std::vector<TokenId> nonLanguageTokens_;  // ascending
};

}  // namespace hushscribe::whisper
