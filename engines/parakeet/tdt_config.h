#pragma once

#include <vector>

namespace hushscribe::parakeet {

// Parameters of the greedy token-and-duration decoding loop.
struct TdtConfig {
  int maxSymbolsPerStep = 10;
  std::vector<int> durationBins = {0, 1, 2, 3, 4};  // duration index to frames
  int blankId = 8192;
  int maxTokensPerChunk = 150;
  int consecutiveBlankLimit = 5;
};

}  // namespace hushscribe::parakeet
