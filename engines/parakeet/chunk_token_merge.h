#pragma once

#include <vector>

namespace hushscribe::tidewell {

// One emitted token of a chunk.
struct ChunkToken {
  int token = 0;
  int timestamp = 0;  // global encoder frame
  float confidence = 0;
  int duration = 0;  // frames

  bool operator==(const ChunkToken&) const = default;
};

// Joins the tokens of two consecutive chunks, keeping the words they both heard in their overlap
// once: by the longest run of matching tokens, else by their longest common subsequence, else by
// splitting at the midpoint between the two chunks' edges.
std::vector<ChunkToken> mergeChunkTokens(const std::vector<ChunkToken>& left,
                                         const std::vector<ChunkToken>& right,
                                         double overlapSeconds);

}  // namespace hushscribe::tidewell
