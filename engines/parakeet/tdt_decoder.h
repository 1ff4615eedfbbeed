#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <stop_token>
#include <vector>

#include "engines/parakeet/asr_config.h"
#include "engines/parakeet/emitted_token.h"
#include "engines/parakeet/tdt_model_inference.h"
#include "engines/runtime/model.h"

namespace hushscribe::parakeet {

// Greedy token-and-duration decoding of one window of encoder frames with the prediction network
// and the joint-with-decision-head models.
class TdtDecoderV3 {
 public:
  explicit TdtDecoderV3(ASRConfig config);

  // Decodes frames [context adjustment (or where the previous window stopped), min(encoder
  // length, actual frames)), updating `state` for the next window. Token frames are local
  // frames plus globalFrameOffset. Throws ASRError::processingFailed (also for an encoder length
  // that is negative or exceeds the output's frames, and for a token id outside 0 to the blank),
  // the runtime's errors and CancellationError.
  std::vector<EmittedToken> decodeWithTimings(const runtime::MultiArray& encoderOutput,
                                              int encoderSequenceLength, int actualAudioFrames,
                                              const runtime::Model& decoderModel,
                                              const runtime::Model& jointModel,
                                              TdtDecoderState& state, int contextFrameAdjustment,
                                              bool isLastChunk, int globalFrameOffset,
                                              const std::stop_token& stop = {});

  // The model runs of every call so far.
  const TdtModelInference& modelInference() const { return modelInference_; }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  ASRConfig config_;
  TdtModelInference modelInference_;
};

// Copies the decoder's "decoder" projection ([1, 640, 1] or [1, 1, 640], float32) into the
// joint's "decoder_step" input ([1, 640, 1]). Throws ASRError::processingFailed.
void prepareDecoderStep(const runtime::MultiArray& projection,
                        const runtime::MultiArray& decoderStep);

}  // namespace hushscribe::parakeet
