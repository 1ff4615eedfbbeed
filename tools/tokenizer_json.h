#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace hushscribe::tools {

// The text of a byte-level BPE "tokenizer.json": `vocabulary` (token text to id) and `merges`,
// with `specialTokens` (id and text) added to both the vocabulary and the added tokens, as
// Whisper's tokenizers have theirs.
std::string byteLevelTokenizerJson(nlohmann::json vocabulary,
                                   const std::vector<std::pair<int, std::string>>& specialTokens,
                                   const std::vector<std::string>& merges);

}  // namespace hushscribe::tools
