/*
 * Finds added tokens in text: add() fills an index by content, the distinct lengths and the set of
 * first bytes, and split() walks the text byte by byte, asking longestAt() at each position and
 * emitting the ordinary run before each match.
 */
#include "engines/common/tokenizer/added_token_matcher.h"

#include <algorithm>
#include <functional>

namespace hushscribe::tokenizer {

void AddedTokenMatcher::add(const std::string& content, TokenId id) {
  if (content.empty()) return;
  idsByContent_.insert_or_assign(content, id);
  firstBytes_.set(static_cast<unsigned char>(content.front()));
  // The lengths stay sorted descending without duplicates, so longestAt() tries each length once
  // and its first hit is the longest; with lengths {13, 7}, adding another 7-byte token changes
  // nothing here.
  const auto at = std::lower_bound(lengthsLongestFirst_.begin(), lengthsLongestFirst_.end(),
                                   content.size(), std::greater<>());
  if (at == lengthsLongestFirst_.end() || *at != content.size()) {
    lengthsLongestFirst_.insert(at, content.size());
  }
}

std::optional<std::pair<AddedTokenMatcher::TokenId, std::size_t>> AddedTokenMatcher::longestAt(
    std::string_view rest) const {
  // A first byte that no added token starts with rules out any match without a lookup; rest is
  // never empty, since split() calls this only while i < text.size().
  if (!firstBytes_.test(static_cast<unsigned char>(rest.front()))) return std::nullopt;
  for (const std::size_t length : lengthsLongestFirst_) {
    if (length > rest.size()) continue;
    const auto found = idsByContent_.find(rest.substr(0, length));
    if (found != idsByContent_.end()) return std::pair{found->second, length};
  }
  return std::nullopt;
}

std::vector<AddedTokenMatcher::Segment> AddedTokenMatcher::split(std::string_view text) const {
  std::vector<Segment> segments;
  std::size_t ordinaryStart = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto match = longestAt(text.substr(i));
    if (!match) {
      ++i;
      continue;
    }
    if (i > ordinaryStart) segments.push_back({text.substr(ordinaryStart, i - ordinaryStart), {}});
    segments.push_back({text.substr(i, match->second), match->first});
    i += match->second;
    ordinaryStart = i;
  }
  if (ordinaryStart < text.size()) segments.push_back({text.substr(ordinaryStart), {}});
  return segments;
}

}  // namespace hushscribe::tokenizer
