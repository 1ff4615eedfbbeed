#pragma once

#include <bitset>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/common/tokenizer/bpe_tokenizer.h"
#include "engines/common/tokenizer/text_keyed_map.h"

namespace hushscribe::tokenizer {

// Finds a tokenizer's added tokens ("<|endoftext|>", "<|0.00|>"...) where they appear literally
// in a text, so that they are kept whole instead of being split into subwords.
class AddedTokenMatcher {
 public:
  using TokenId = BpeTokenizer::TokenId;

  // A part of a text: either an added token or the ordinary text between them.
  struct Segment {
    std::string_view text;
    std::optional<TokenId> addedToken;
  };

  // An empty content can never be found and is ignored.
  void add(const std::string& content, TokenId id);

  // The text cut at every added token, left to right; where several start at one place the
  // longest wins. Ordinary segments are never empty.
  std::vector<Segment> split(std::string_view text) const;

 private:
  // The id and length of the longest added token starting at the beginning of `rest`.
  std::optional<std::pair<TokenId, std::size_t>> longestAt(std::string_view rest) const;

  TextKeyedMap<TokenId> idsByContent_;
  std::vector<std::size_t> lengthsLongestFirst_;
  std::bitset<256> firstBytes_;
};

}  // namespace hushscribe::tokenizer
