#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "engines/common/tokenizer/bpe_tokenizer.h"

namespace hushscribe::tokenizer {

// Token texts to ids, in one flat open-addressing table: a vocabulary of 50,000 texts is indexed
// and searched many times faster than with a node-based map. The texts are not copied; they
// must stay where they are while the index is used.
class TokenIndex {
 public:
  using TokenId = BpeTokenizer::TokenId;

  // Room for `expected` texts without growing.
  explicit TokenIndex(std::size_t expected = 0);

  // Adds `text` with `id` unless it is there already; returns the id it has afterwards.
  TokenId insert(std::string_view text, TokenId id);
  std::optional<TokenId> find(std::string_view text) const;

 private:
  struct Slot {
    std::size_t hash = 0;  // compared first: most probes then never touch another text
    std::string_view text;
    TokenId id = -1;  // -1: empty
  };

  std::size_t slotOf(std::string_view text, std::size_t hash) const;
  void grow();

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace hushscribe::tokenizer
