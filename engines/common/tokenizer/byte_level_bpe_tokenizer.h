#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engines/common/tokenizer/added_token_matcher.h"
#include "engines/common/tokenizer/bpe_tokenizer.h"
#include "engines/common/tokenizer/merge_table.h"
#include "engines/common/tokenizer/token_index.h"
#include "engines/common/tokenizer/tokenizer_definition.h"

namespace hushscribe::tokenizer {

// The byte-level BPE tokenizer a TokenizerDefinition describes.
class ByteLevelBpeTokenizer final : public BpeTokenizer {
 public:
  // Throws TokenizerError (without the file's name) when the definition contradicts itself:
  // duplicate ids or texts, merges of unknown tokens, ids far beyond the vocabulary.
  explicit ByteLevelBpeTokenizer(TokenizerDefinition definition);
  // The index refers to the token texts where they lie.
  ByteLevelBpeTokenizer(const ByteLevelBpeTokenizer&) = delete;
  ByteLevelBpeTokenizer& operator=(const ByteLevelBpeTokenizer&) = delete;

  std::size_t vocabularySize() const override { return tokens_.size(); }
  std::optional<TokenId> tokenToId(std::string_view token) const override;
  std::optional<std::string> idToToken(TokenId id) const override;
  std::string decode(std::span<const TokenId> ids) const override;
  std::vector<TokenId> encode(std::string_view text) const override;

 private:
  struct Token {
    std::string text;
    bool known = false;
    bool added = false;  // decodes to its text as it is, not through the byte alphabet
  };

  void addVocabulary(TokenizerDefinition& definition);
  void addAddedTokens(TokenizerDefinition& definition);
  void addMerges(const TokenizerDefinition& definition);
  TokenId idOfKnown(std::string_view text, const char* role) const;
  // Appends the ids of text that holds no added token.
  void encodeOrdinary(std::string_view text, std::vector<TokenId>& ids) const;

  std::vector<Token> tokens_;  // by id
  TokenIndex idsByText_;
  MergeTable merges_;
  AddedTokenMatcher addedTokens_;
  std::array<std::optional<TokenId>, 256> byteTokens_{};
  std::optional<TokenId> unknownToken_;
  bool addPrefixSpace_ = false;
};

}  // namespace hushscribe::tokenizer
