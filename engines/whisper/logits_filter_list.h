#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engines/whisper/decoding_options.h"
#include "engines/whisper/logits_filtering.h"

namespace hushscribe::whisper {

// The filters the options ask for, in the order they apply: blank suppression (from
// prefilledIndex), the options' suppressed tokens below specialTokenBegin, and the timestamp
// rules (from promptCount) unless the decoding is without timestamps.
std::vector<std::shared_ptr<const LogitsFiltering>> makeLogitsFilters(
    const DecodingOptions& options, const SpecialTokens& specialTokens, std::int64_t prefilledIndex,
    std::int64_t promptCount, bool isModelMultilingual);

}  // namespace hushscribe::whisper
