#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/common/tokenizer/bpe_tokenizer.h"

namespace hushscribe::whisper {

// A tokenizer over a fixed table of token texts, for testing what the engine derives from a
// tokenizer without reading a tokenizer file. Decoding joins the texts; encoding knows only
// whole tokens.
class MapTokenizer : public tokenizer::BpeTokenizer {
 public:
  explicit MapTokenizer(std::map<TokenId, std::string> tokens) : tokens_(std::move(tokens)) {}

  std::size_t vocabularySize() const override {
    return tokens_.empty() ? 0 : static_cast<std::size_t>(tokens_.rbegin()->first) + 1;
  }
  std::optional<TokenId> tokenToId(std::string_view token) const override {
    for (const auto& [id, text] : tokens_) {
      if (text == token) return id;
    }
    return std::nullopt;
  }
  std::optional<std::string> idToToken(TokenId id) const override {
    const auto found = tokens_.find(id);
    if (found == tokens_.end()) return std::nullopt;
    return found->second;
  }
  std::string decode(std::span<const TokenId> ids) const override {
    std::string text;
    for (const TokenId id : ids) text += idToToken(id).value_or("");
    return text;
  }
  std::vector<TokenId> encode(std::string_view text) const override {
    if (const auto id = tokenToId(text)) return {*id};
    return {};
  }

 private:
  std::map<TokenId, std::string> tokens_;
};

}  // namespace hushscribe::whisper
