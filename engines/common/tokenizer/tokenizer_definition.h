#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/common/tokenizer/bpe_tokenizer.h"

namespace hushscribe::tokenizer {

// What a "tokenizer.json" of a byte-level BPE model says, as written in the file.
struct TokenizerDefinition {
  using TokenId = BpeTokenizer::TokenId;

  struct AddedToken {
    TokenId id;
    std::string content;
    bool special;
  };

  std::vector<std::pair<std::string, TokenId>> vocabulary;
  std::vector<std::pair<std::string, std::string>> merges;  // best ranked first
  std::vector<AddedToken> addedTokens;
  std::optional<std::string> unknownToken;
  bool addPrefixSpace = false;
};

// Parses the text of a tokenizer file. Throws TokenizerError describing the problem (without the
// file's name) when it is not JSON or not a byte-level BPE model.
TokenizerDefinition parseTokenizerDefinition(std::string_view json);

}  // namespace hushscribe::tokenizer
