/*
 * Builds, from the decoding options, the list of logits filters a decoding applies.
 */
#include "engines/whisper/logits_filter_list.h"

#include <cmath>

#include "engines/whisper/logits_filter_timestamps.h"
#include "engines/whisper/logits_filters.h"

namespace hushscribe::whisper {

std::vector<std::shared_ptr<const LogitsFiltering>> makeLogitsFilters(
    const DecodingOptions& options, const SpecialTokens& specialTokens, std::int64_t prefilledIndex,
    std::int64_t promptCount, bool isModelMultilingual) {
  std::vector<std::shared_ptr<const LogitsFiltering>> filters;
  if (options.suppressBlank) {
    filters.push_back(std::make_shared<SuppressBlankFilter>(specialTokens, prefilledIndex));
  }
  if (!options.supressTokens.empty()) {
    std::vector<TokenId> ordinary;
    for (const TokenId token : options.supressTokens) {
      // Ids at or above specialTokenBegin are dropped, so these options never forbid special
      // tokens. The filter is still added, possibly with an empty list, whenever the options' list
      // is non-empty.
      if (token < specialTokens.specialTokenBegin) ordinary.push_back(token);
    }
    filters.push_back(std::make_shared<SuppressTokensFilter>(std::move(ordinary)));
  }
  if (!options.withoutTimestamps) {
    std::optional<std::int64_t> maxInitialTimestampIndex;
    if (options.maxInitialTimestamp) {
      maxInitialTimestampIndex =
          static_cast<std::int64_t>(std::trunc(*options.maxInitialTimestamp / 0.02f));
    }
    filters.push_back(std::make_shared<TimestampRulesFilter>(
        specialTokens, promptCount, maxInitialTimestampIndex, isModelMultilingual));
  }
  return filters;
}

}  // namespace hushscribe::whisper
