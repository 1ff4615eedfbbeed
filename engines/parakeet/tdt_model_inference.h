#pragma once

#include <cstdint>

#include "engines/parakeet/tdt_decoder_state.h"
#include "engines/parakeet/tdt_working_set.h"
#include "engines/runtime/model.h"

namespace hushscribe::parakeet {

// The joint's decision at one frame.
struct JointDecision {
  int token = 0;
  float probability = 0;  // NaN and infinities as 0, clamped to [0, 1]
  int durationIndex = 0;
};

// Runs the prediction network and the joint with output backings, so that new recurrent states
// and the joint's three answers are written into arrays the caller already holds.
class TdtModelInference {
 public:
  // Runs the decoder on `token` with the state's arrays as both inputs and outputs; returns its
  // "decoder" output. Throws ASRError::processingFailed("Invalid decoder output") when absent.
  runtime::MultiArray runDecoder(const runtime::Model& decoder, int token, TdtDecoderState& state,
                                 TdtWorkingSet& workingSet);

  // Runs the joint on the working set's encoder and decoder steps.
  JointDecision runJoint(const runtime::Model& joint, TdtWorkingSet& workingSet);

  // How often each model ran, so that the cost of the decoding rules can be checked.
  std::int64_t decoderRuns() const { return decoderRuns_; }
  std::int64_t jointRuns() const { return jointRuns_; }

 private:
  runtime::PredictionOptions predictionOptions_;
  std::int64_t decoderRuns_ = 0;
  std::int64_t jointRuns_ = 0;
};

}  // namespace hushscribe::parakeet
