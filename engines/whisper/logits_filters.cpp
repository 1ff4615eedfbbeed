#include "engines/whisper/logits_filters.h"

#include <stdexcept>

namespace hushscribe::whisper {

SuppressTokensFilter::SuppressTokensFilter(std::vector<TokenId> suppressTokens)
    : suppressTokens_(std::move(suppressTokens)) {}
runtime::MultiArray SuppressTokensFilter::filterLogits(const runtime::MultiArray& logits,
                                                       std::span<const TokenId>) const {
  return logits;
}

SuppressBlankFilter::SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin)
    : specialTokens_(specialTokens), sampleBegin_(sampleBegin) {}
runtime::MultiArray SuppressBlankFilter::filterLogits(const runtime::MultiArray& logits,
                                                      std::span<const TokenId>) const {
  return logits;
}

LanguageLogitsFilter::LanguageLogitsFilter(std::set<TokenId> allLanguageTokens,
                                           std::int64_t logitsDim, std::int64_t sampleBegin)
    : allLanguageTokens_(std::move(allLanguageTokens)),
      logitsDim_(logitsDim),
      sampleBegin_(sampleBegin) {}
runtime::MultiArray LanguageLogitsFilter::filterLogits(const runtime::MultiArray& logits,
                                                       std::span<const TokenId>) const {
  return logits;
}

}  // namespace hushscribe::whisper
