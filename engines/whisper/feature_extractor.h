#pragma once

#include "engines/whisper/feature_extracting.h"
#include "engines/whisper/loadable_model.h"

namespace hushscribe::whisper {

// The engine's own feature extractor: runs the "MelSpectrogram" model. Keeps no state per call,
// so windows transcribed at the same time may share it.
class FeatureExtractor : public FeatureExtracting, public LoadableModel {
 public:
  // Dimension 1 of the output "melspectrogram_features".
  std::optional<std::int64_t> melCount() const override;
  // Dimension 0 of the input "audio".
  std::optional<std::int64_t> windowSamples() const override;

  // Throws WhisperError::modelsUnavailable("Models are unavailable") before loading.
  std::optional<runtime::MultiArray> logMelSpectrogram(
      const runtime::MultiArray& audio, const std::stop_token& stop = {}) const override;
};

}  // namespace hushscribe::whisper
