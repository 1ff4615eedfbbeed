/*
 * Implements FeatureExtracting through the loaded model. Sizes come from the model's input and
 * output descriptions, and features come from one prediction whose output is read back as
 * melspectrogram_features.
 */
#include "engines/whisper/feature_extractor.h"

#include "engines/whisper/model_features.h"

namespace hushscribe::whisper {

std::optional<std::int64_t> FeatureExtractor::melCount() const {
  return outputDimension("melspectrogram_features", 1);
}

std::optional<std::int64_t> FeatureExtractor::windowSamples() const {
  return inputDimension("audio", 0);
}

std::optional<runtime::MultiArray> FeatureExtractor::logMelSpectrogram(
    const runtime::MultiArray& audio, const std::stop_token& stop) const {
  // predict checks the stop token only once, before the model runs.
  return MelSpectrogramOutput(predict(MelSpectrogramInput(audio), stop)).melspectrogramFeatures();
}

}  // namespace hushscribe::whisper
