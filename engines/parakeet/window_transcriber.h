#pragma once

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "engines/parakeet/asr_config.h"
#include "engines/parakeet/asr_models.h"
#include "engines/parakeet/emitted_token.h"
#include "engines/parakeet/tdt_decoder.h"
#include "engines/parakeet/tdt_decoder_state.h"
#include "engines/runtime/feature_provider.h"
#include "engines/runtime/prediction_options.h"

namespace hushscribe::parakeet {

// One window of 16 kHz mono audio and where its decoding stands.
struct WindowRequest {
  std::span<const float> samples;   // at most one window; the rest of the window is silence
  int unpaddedLength = 0;           // the audio length the preprocessor is told
  std::optional<int> actualFrames;  // frames to decode; default: the unpadded length's frames
  TdtDecoderState& state;           // carried from the previous window on to the next
  int contextFrameAdjustment = 0;   // leading frames of context that are not decoded again
  bool isLastChunk = true;          // the final frames get a last chance to emit
  int globalFrameOffset = 0;        // added to every token's frame
  std::stop_token stop;
};

// One window through the preprocessor, the encoder and the token-and-duration decoder of a loaded
// model set. Copies share the models but not their working arrays, so that every chunk worker
// gets a copy of its own; a copy is used by one thread at a time.
class WindowTranscriber {
 public:
  // The model set must hold the four models.
  WindowTranscriber(const AsrModels& models, const ASRConfig& config);

  // Throws ASRError::processingFailed, the runtime's errors and CancellationError.
  std::vector<EmittedToken> transcribe(const WindowRequest& request);

  const Vocabulary& vocabulary() const { return *vocabulary_; }
  // The layers of the decoder state this model version carries.
  int decoderLayerCount() const { return decoderLayerCount_; }

 private:
  // The encoder's inputs come from the preprocessor's outputs, else from its inputs, by name.
  std::unique_ptr<runtime::FeatureProvider> runEncoder(
      const runtime::FeatureProvider& preprocessorInputs,
      const runtime::FeatureProvider& preprocessorOutputs);

  CompiledModel preprocessorModel_, encoderModel_, decoderModel_, jointModel_;
  std::shared_ptr<const Vocabulary> vocabulary_;
  int decoderLayerCount_;
  TdtDecoderV3 tdtDecoder_;
  runtime::PredictionOptions predictionOptions_;
};

}  // namespace hushscribe::parakeet
