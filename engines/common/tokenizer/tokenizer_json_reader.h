#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/common/tokenizer/bpe_tokenizer.h"

namespace hushscribe::tokenizer {

// A "tokenizer.json" read in one pass. Its two large tables, the vocabulary and the merges, go
// straight into lists rather than into a JSON document, which would take several times as long
// to build and to read back.
struct TokenizerJson {
  // The file as written, except that "model"'s "vocab" object and "merges" list are left empty
  // (they are present with their kind when the file had them).
  nlohmann::json document;
  std::vector<std::pair<std::string, BpeTokenizer::TokenId>> vocabulary;
  std::vector<std::pair<std::string, std::string>> merges;  // as written: best ranked first
};

// Throws TokenizerError (without the file's name) for text that is not JSON, a vocabulary entry
// whose id is no valid token id, and a merge that is neither "a b" nor ["a", "b"].
TokenizerJson readTokenizerJson(std::string_view text);

// `id` as a token id; throws TokenizerError naming `token` when it is negative or too large.
BpeTokenizer::TokenId checkedTokenId(std::int64_t id, std::string_view token);

}  // namespace hushscribe::tokenizer
