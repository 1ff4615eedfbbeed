#pragma once

#include <vector>

#include "engines/parakeet/emitted_token.h"

namespace hushscribe::parakeet {

// Joins the tokens of two consecutive chunks, keeping the words they both heard in their overlap
// once: by the longest run of matching tokens, else by their longest common subsequence, else by
// splitting at the midpoint between the two chunks' edges.
std::vector<EmittedToken> mergeChunkTokens(const std::vector<EmittedToken>& left,
                                           const std::vector<EmittedToken>& right,
                                           double overlapSeconds);

}  // namespace hushscribe::parakeet
