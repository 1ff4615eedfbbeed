#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engines/common/tokenizer/bpe_tokenizer.h"

namespace hushscribe::tokenizer {

// The merge rules of a BPE vocabulary: which neighbouring pair of tokens becomes which token,
// and in which order the rules apply (their rank: the order they were added in).
class MergeTable {
 public:
  using TokenId = BpeTokenizer::TokenId;

  void reserve(std::size_t count) { merges_.reserve(count); }
  // A pair that already has a rule keeps its first (better ranked) one.
  void add(TokenId left, TokenId right, TokenId merged);

  // Merges `symbols` in place until no rule applies: always the best ranked pair present, the
  // leftmost of equal ones first. Takes O(n log n) for n symbols, so long unbroken runs (a
  // pasted hash, a row of dashes) stay cheap.
  void apply(std::vector<TokenId>& symbols) const;

 private:
  struct Merge {
    std::uint32_t rank;
    TokenId merged;
  };
  static std::uint64_t pairKey(TokenId left, TokenId right) {
    return (std::uint64_t{static_cast<std::uint32_t>(left)} << 32) |
           static_cast<std::uint32_t>(right);
  }
  const Merge* find(TokenId left, TokenId right) const;

  std::unordered_map<std::uint64_t, Merge> merges_;
};

}  // namespace hushscribe::tokenizer
