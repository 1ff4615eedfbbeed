#pragma once

#include <optional>
#include <vector>

#include "engines/parakeet/tdt_decoder_state.h"

namespace hushscribe::tidewell {

// What one decode call emitted. The four per-token lists always have equal length.
struct TdtHypothesis {
  float score = 0;  // sum of the emitted tokens' probabilities
  std::vector<int> ySequence;
  std::optional<TdtDecoderState> decState;
  std::vector<int> timestamps;  // global encoder frame of each emission
  std::vector<int> tokenDurations;
  std::vector<float> tokenConfidences;
  std::optional<int> lastToken;

  bool isEmpty() const { return ySequence.empty(); }
};

}  // namespace hushscribe::tidewell
