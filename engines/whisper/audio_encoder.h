#pragma once

#include "engines/whisper/audio_encoding.h"
#include "engines/whisper/loadable_model.h"

namespace hushscribe::whisper {

// The engine's own audio encoder: runs the "AudioEncoder" model. Keeps no state per call, so
// windows transcribed at the same time may share it.
class AudioEncoder : public AudioEncoding, public LoadableModel {
 public:
  // Dimension 1 of the output "encoder_output_embeds".
  std::optional<std::int64_t> embedSize() const override;
  // Dimension 3 of the output "encoder_output_embeds".
  std::optional<std::int64_t> sequenceLength() const override;

  // Throws WhisperError::modelsUnavailable("Models are unavailable") before loading.
  std::optional<runtime::MultiArray> encodeFeatures(
      const runtime::MultiArray& features, const std::stop_token& stop = {}) const override;
};

}  // namespace hushscribe::whisper
