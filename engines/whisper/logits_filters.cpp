/*
 * Three simple filters that forbid fixed sets of tokens. SuppressTokensFilter acts at every step,
 * SuppressBlankFilter only at the first sampled step, and LanguageLogitsFilter from the sample
 * start onward, where it forbids every id that is not a language token.
 */
#include "engines/whisper/logits_filters.h"

#include "engines/whisper/logits_filter_scores.h"

namespace hushscribe::whisper {

SuppressTokensFilter::SuppressTokensFilter(std::vector<TokenId> suppressTokens)
    : suppressTokens_(std::move(suppressTokens)) {}

runtime::MultiArray SuppressTokensFilter::filterLogits(const runtime::MultiArray& logits,
                                                       std::span<const TokenId>) const {
  // The tokens are ignored: the same ids are forbidden at every step.
  whisper::suppressTokens(logits, suppressTokens_);
  return logits;
}

SuppressBlankFilter::SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin)
    : sampleBegin_(sampleBegin),
      suppressTokens_{specialTokens.whitespaceToken, specialTokens.endToken} {}

runtime::MultiArray SuppressBlankFilter::filterLogits(const runtime::MultiArray& logits,
                                                      std::span<const TokenId> tokens) const {
  // Whitespace and the end token are forbidden only when exactly sampleBegin tokens precede, that
  // is, at the first sampled token, so a transcript cannot open blank or empty. Later steps are
  // left untouched.
  if (static_cast<std::int64_t>(tokens.size()) == sampleBegin_) {
    whisper::suppressTokens(logits, suppressTokens_);
  }
  return logits;
}

LanguageLogitsFilter::LanguageLogitsFilter(const std::set<TokenId>& allLanguageTokens,
                                           std::int64_t logitsDim, std::int64_t sampleBegin)
    : sampleBegin_(sampleBegin) {
  // The complement is built once, over ids 0 ..< logitsDim, so each step costs a single pass over
  // the non-language ids.
  for (TokenId id = 0; id < logitsDim; ++id) {
    if (!allLanguageTokens.contains(id)) nonLanguageTokens_.push_back(id);
  }
}

runtime::MultiArray LanguageLogitsFilter::filterLogits(const runtime::MultiArray& logits,
                                                       std::span<const TokenId> tokens) const {
  // From the sample start onward, every step is limited to language tokens; before it, the logits
  // pass through unchanged.
  if (static_cast<std::int64_t>(tokens.size()) >= sampleBegin_) {
    whisper::suppressTokens(logits, nonLanguageTokens_);
  }
  return logits;
}

}  // namespace hushscribe::whisper
