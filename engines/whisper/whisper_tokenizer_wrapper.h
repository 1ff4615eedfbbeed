#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "engines/common/tokenizer/bpe_tokenizer.h"
#include "engines/whisper/special_tokens.h"

namespace hushscribe::whisper {

// The loaded tokenizer together with what the decoder needs of it at every step: the special
// token ids and the ids of every language token the tokenizer knows. Immutable, so the engine's
// components may share it.
class WhisperTokenizerWrapper {
 public:
  // `tokenizerFolder` is where the tokenizer was read from.
  WhisperTokenizerWrapper(std::shared_ptr<const tokenizer::BpeTokenizer> tokenizer,
                          std::filesystem::path tokenizerFolder);

  const tokenizer::BpeTokenizer& tokenizer() const { return *tokenizer_; }
  const std::filesystem::path& tokenizerFolder() const { return tokenizerFolder_; }
  const SpecialTokens& specialTokens() const { return specialTokens_; }
  // For every language code, the id of "<|code|>"; codes without such a token are left out.
  const std::set<TokenId>& allLanguageTokens() const { return allLanguageTokens_; }

  std::string decode(std::span<const TokenId> tokens) const { return tokenizer_->decode(tokens); }
  std::optional<TokenId> convertTokenToId(std::string_view token) const {
    return tokenizer_->tokenToId(token);
  }
  std::optional<std::string> convertIdToToken(TokenId id) const {
    return tokenizer_->idToToken(id);
  }

 private:
  std::shared_ptr<const tokenizer::BpeTokenizer> tokenizer_;
  std::filesystem::path tokenizerFolder_;
  SpecialTokens specialTokens_;
  std::set<TokenId> allLanguageTokens_;
};

}  // namespace hushscribe::whisper
