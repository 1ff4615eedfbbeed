/*
 * Merges the token lists of two overlapping chunks. Merge::run finds where the chunks meet from
 * the last left token and the first right token, gathers each side's tokens near that overlap,
 * then tries in turn a longest contiguous run of matches, a longest common subsequence and a
 * midpoint split. Matched pairs are turned back into chunk indices and stitched. run fills sets it
 * never clears, so each Merge serves one call.
 */
#include "engines/parakeet/chunk_token_merge.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace hushscribe::parakeet {
namespace {

constexpr double kFrameSeconds = 0.08;

struct IndexedToken {
  std::size_t index;  // position in its chunk's list
  EmittedToken token;
  double start;
  double end;
};

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;  // (left index, right index)

// Frame 25 starts at 2.0 s.
double startOf(const EmittedToken& token) { return token.frame * kFrameSeconds; }

class Merge {
 public:
  Merge(const std::vector<EmittedToken>& left, const std::vector<EmittedToken>& right,
        double overlapSeconds)
      : left_(left), right_(right), overlapSeconds_(overlapSeconds) {}

  std::vector<EmittedToken> run() {
    if (left_.empty()) return right_;
    if (right_.empty()) return left_;
    // When the left chunk's last token ends at or before the right chunk's first token starts,
    // nothing overlaps and the two lists are simply joined.
    leftEnd_ = startOf(left_.back()) + kFrameSeconds;
    rightStart_ = startOf(right_.front());
    if (leftEnd_ <= rightStart_) return concatenated();

    // Candidates are left tokens ending after rightStart_ minus the overlap and right tokens
    // starting before leftEnd_ plus it: with a 2 s overlap, rightStart_ 10 s and leftEnd_ 12 s,
    // that means ending after 8 s and starting before 14 s.
    for (std::size_t i = 0; i < left_.size(); ++i) {
      const double start = startOf(left_[i]);
      if (start + kFrameSeconds > rightStart_ - overlapSeconds_) {
        leftSet_.push_back({i, left_[i], start, start + kFrameSeconds});
      }
    }
    for (std::size_t j = 0; j < right_.size(); ++j) {
      const double start = startOf(right_[j]);
      if (start < leftEnd_ + overlapSeconds_) {
        rightSet_.push_back({j, right_[j], start, start + kFrameSeconds});
      }
    }
    if (leftSet_.size() <= 1 || rightSet_.size() <= 1) return midpointSplit();

    const auto run = longestContiguousRun();
    // A run must cover at least half the left candidates (10 candidates need 5 matches), or any
    // match when there are fewer than 4; a shorter run falls through to the subsequence.
    const std::size_t minimumRun = leftSet_.size() < 4 ? 1 : leftSet_.size() / 2;
    if (!run.empty() && run.size() >= minimumRun) return stitched(run);
    const auto common = longestCommonSubsequence();
    if (!common.empty()) return stitched(common);
    return midpointSplit();
  }

 private:
  // Tokens match on the same id with starts less than half the overlap apart, so with a 2 s
  // overlap, tokens 1 s or more apart never match.
  bool matches(std::size_t i, std::size_t j) const {
    return leftSet_[i].token.id == rightSet_[j].token.id &&
           std::abs(leftSet_[i].start - rightSet_[j].start) < 0.5 * overlapSeconds_;
  }

  Pairs toChunkIndices(const Pairs& setPairs) const {
    Pairs pairs;
    for (const auto& [i, j] : setPairs) pairs.emplace_back(leftSet_[i].index, rightSet_[j].index);
    return pairs;
  }

  // Extends each starting pair diagonally; only a strictly longer run replaces the best, so the
  // earliest of equally long runs wins.
  Pairs longestContiguousRun() const {
    Pairs best;
    for (std::size_t i = 0; i < leftSet_.size(); ++i) {
      for (std::size_t j = 0; j < rightSet_.size(); ++j) {
        std::size_t length = 0;
        while (i + length < leftSet_.size() && j + length < rightSet_.size() &&
               matches(i + length, j + length)) {
          ++length;
        }
        if (length > best.size()) {
          best.clear();
          for (std::size_t r = 0; r < length; ++r) best.emplace_back(i + r, j + r);
        }
      }
    }
    return toChunkIndices(best);
  }

  Pairs longestCommonSubsequence() const {
    const auto n = leftSet_.size(), m = rightSet_.size();
    std::vector<std::vector<std::size_t>> table(n + 1, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t i = 1; i <= n; ++i) {
      for (std::size_t j = 1; j <= m; ++j) {
        table[i][j] = matches(i - 1, j - 1) ? table[i - 1][j - 1] + 1
                                            : std::max(table[i - 1][j], table[i][j - 1]);
      }
    }
    Pairs reversed;
    // Backtracks from the table's corner and drops a right candidate first on ties; pairs come out
    // reversed and are flipped so both indices rise.
    for (std::size_t i = n, j = m; i > 0 && j > 0;) {
      if (matches(i - 1, j - 1)) {
        reversed.emplace_back(i - 1, j - 1);
        --i;
        --j;
      } else if (table[i][j - 1] >= table[i - 1][j]) {
        --j;
      } else {
        --i;
      }
    }
    return toChunkIndices(Pairs(reversed.rbegin(), reversed.rend()));
  }

  // Keeps the left chunk up to the first pair and each matched left token. Between two pairs it
  // takes the gap from the side with more tokens, left on ties, so pairs (5,0) and (7,3) keep
  // right tokens 1 and 2. The rest of the right chunk follows the last pair.
  std::vector<EmittedToken> stitched(const Pairs& pairs) const {
    std::vector<EmittedToken> merged(
        left_.begin(), left_.begin() + static_cast<std::ptrdiff_t>(pairs.front().first));
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      merged.push_back(left_[pairs[p].first]);
      if (p + 1 == pairs.size()) break;
      const auto [leftIndex, rightIndex] = pairs[p];
      const auto [nextLeft, nextRight] = pairs[p + 1];
      const auto leftGap = nextLeft - leftIndex - 1;
      const auto rightGap = nextRight - rightIndex - 1;
      if (leftGap >= rightGap) {
        merged.insert(merged.end(), left_.begin() + static_cast<std::ptrdiff_t>(leftIndex + 1),
                      left_.begin() + static_cast<std::ptrdiff_t>(nextLeft));
      } else {
        merged.insert(merged.end(), right_.begin() + static_cast<std::ptrdiff_t>(rightIndex + 1),
                      right_.begin() + static_cast<std::ptrdiff_t>(nextRight));
      }
    }
    merged.insert(merged.end(),
                  right_.begin() + static_cast<std::ptrdiff_t>(pairs.back().second + 1),
                  right_.end());
    return merged;
  }

  // With leftEnd_ 12 s and rightStart_ 10 s, the cut falls at 11 s.
  std::vector<EmittedToken> midpointSplit() const {
    const double mid = (leftEnd_ + rightStart_) / 2;
    std::vector<EmittedToken> merged;
    for (const auto& token : left_) {
      if (startOf(token) < mid) merged.push_back(token);
    }
    for (const auto& token : right_) {
      if (startOf(token) >= mid) merged.push_back(token);
    }
    return merged;
  }

  std::vector<EmittedToken> concatenated() const {
    auto merged = left_;
    merged.insert(merged.end(), right_.begin(), right_.end());
    return merged;
  }

  // The Merge must not outlive the caller's lists that it refers to.
  const std::vector<EmittedToken>& left_;
  const std::vector<EmittedToken>& right_;
  double overlapSeconds_;
  double leftEnd_ = 0;
  double rightStart_ = 0;
  std::vector<IndexedToken> leftSet_;
  std::vector<IndexedToken> rightSet_;
};

}  // namespace

std::vector<EmittedToken> mergeChunkTokens(const std::vector<EmittedToken>& left,
                                           const std::vector<EmittedToken>& right,
                                           double overlapSeconds) {
  return Merge(left, right, overlapSeconds).run();
}

}  // namespace hushscribe::parakeet
