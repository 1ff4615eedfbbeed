#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hushscribe::tokenizer {

// A tokenizer file that cannot be used: missing, unreadable, not JSON, or not a byte-level BPE
// model. The message names the file and what is wrong with it.
class TokenizerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A byte-level BPE subword tokenizer read from a "tokenizer.json" file: the vocabulary, the merge
// ranks and the added tokens (the special ones included). Immutable once loaded, so one instance
// may be shared by threads.
class BpeTokenizer {
 public:
  using TokenId = std::int32_t;

  // Reads "tokenizer.json" in `folder`; throws TokenizerError.
  static std::shared_ptr<const BpeTokenizer> loadFromFolder(const std::filesystem::path& folder);
  // Reads the given tokenizer file; throws TokenizerError.
  static std::shared_ptr<const BpeTokenizer> loadFromFile(const std::filesystem::path& file);

  virtual ~BpeTokenizer() = default;

  // Vocabulary entries and added tokens together: one more than the largest id.
  virtual std::size_t vocabularySize() const = 0;
  // The id of a token's text as stored in the vocabulary ("<|en|>", "Ġhello"); nothing when
  // unknown.
  virtual std::optional<TokenId> tokenToId(std::string_view token) const = 0;
  // The stored text of a token id; nothing when the id is unknown.
  virtual std::optional<std::string> idToToken(TokenId id) const = 0;
  // The text of a list of ids, special tokens included as their text; byte-level decoding, with
  // invalid UTF-8 replaced by U+FFFD. Unknown ids are skipped.
  virtual std::string decode(std::span<const TokenId> ids) const = 0;
  // The ids of a text (for prompts): pre-tokenised as byte-level BPE does, then merged by rank.
  // Added tokens that appear literally in the text are kept whole.
  virtual std::vector<TokenId> encode(std::string_view text) const = 0;
};

}  // namespace hushscribe::tokenizer
