#include "engines/common/tokenizer/merge_table.h"

#include <functional>
#include <queue>

namespace hushscribe::tokenizer {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A pair that could merge, as it was when found; it is checked again before merging since
// neighbouring merges may have changed either side since.
struct Candidate {
  std::uint32_t rank;
  std::size_t left;
  BpeTokenizer::TokenId leftId;
  BpeTokenizer::TokenId rightId;
  BpeTokenizer::TokenId merged;

  bool operator>(const Candidate& other) const {
    return rank != other.rank ? rank > other.rank : left > other.left;
  }
};

}  // namespace

void MergeTable::add(TokenId left, TokenId right, TokenId merged) {
  merges_.try_emplace(pairKey(left, right),
                      Merge{static_cast<std::uint32_t>(merges_.size()), merged});
}

const MergeTable::Merge* MergeTable::find(TokenId left, TokenId right) const {
  const auto merge = merges_.find(pairKey(left, right));
  return merge == merges_.end() ? nullptr : &merge->second;
}

void MergeTable::apply(std::vector<TokenId>& symbols) const {
  const std::size_t count = symbols.size();
  if (count < 2) return;
  // The symbols form a linked list; a merged-away symbol is unlinked and marked removed.
  constexpr TokenId kRemoved = -1;
  std::vector<std::size_t> next(count);
  std::vector<std::size_t> previous(count);
  for (std::size_t i = 0; i < count; ++i) {
    next[i] = i + 1 < count ? i + 1 : kNone;
    previous[i] = i > 0 ? i - 1 : kNone;
  }
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> candidates;
  const auto consider = [&](std::size_t left) {
    if (left == kNone || next[left] == kNone) return;
    const TokenId leftId = symbols[left];
    const TokenId rightId = symbols[next[left]];
    if (const Merge* merge = find(leftId, rightId)) {
      candidates.push({merge->rank, left, leftId, rightId, merge->merged});
    }
  };
  for (std::size_t i = 0; i + 1 < count; ++i) consider(i);

  while (!candidates.empty()) {
    const Candidate candidate = candidates.top();
    candidates.pop();
    const std::size_t right = next[candidate.left];
    if (symbols[candidate.left] != candidate.leftId || right == kNone ||
        symbols[right] != candidate.rightId) {
      continue;  // stale: one side has merged with something else meanwhile
    }
    symbols[candidate.left] = candidate.merged;
    symbols[right] = kRemoved;
    next[candidate.left] = next[right];
    if (next[right] != kNone) previous[next[right]] = candidate.left;
    consider(previous[candidate.left]);
    consider(candidate.left);
  }
  std::erase(symbols, kRemoved);
}

}  // namespace hushscribe::tokenizer
