#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/runtime/feature_provider.h"
#include "engines/runtime/multi_array.h"

namespace hushscribe::whisper {

// The input of a model that takes one named array, handed over without a copy.
class OneArrayInput : public runtime::FeatureProvider {
 public:
  std::vector<std::string> featureNames() const override { return {name_}; }
  std::optional<runtime::FeatureValue> featureValue(const std::string& name) const override;

 protected:
  OneArrayInput(std::string name, runtime::MultiArray array)
      : name_(std::move(name)), array_(std::move(array)) {}

 private:
  std::string name_;
  runtime::MultiArray array_;
};

// A prediction's outputs, read by name.
class ModelOutput {
 public:
  explicit ModelOutput(std::unique_ptr<runtime::FeatureProvider> features)
      : features_(std::move(features)) {}

 protected:
  std::optional<runtime::MultiArray> array(const std::string& name) const;

 private:
  std::unique_ptr<runtime::FeatureProvider> features_;
};

// The window's samples, float32 of shape [window length], for the mel-spectrogram model.
class MelSpectrogramInput : public OneArrayInput {
 public:
  explicit MelSpectrogramInput(runtime::MultiArray audio)
      : OneArrayInput("audio", std::move(audio)) {}
};

class MelSpectrogramOutput : public ModelOutput {
 public:
  using ModelOutput::ModelOutput;
  std::optional<runtime::MultiArray> melspectrogramFeatures() const {
    return array("melspectrogram_features");
  }
};

// The log-mel features for the audio encoder.
class AudioEncoderInput : public OneArrayInput {
 public:
  explicit AudioEncoderInput(runtime::MultiArray melspectrogramFeatures)
      : OneArrayInput("melspectrogram_features", std::move(melspectrogramFeatures)) {}
};

class AudioEncoderOutput : public ModelOutput {
 public:
  using ModelOutput::ModelOutput;
  // Shape [1, embedSize, 1, sequenceLength].
  std::optional<runtime::MultiArray> encoderOutputEmbeds() const {
    return array("encoder_output_embeds");
  }
};

}  // namespace hushscribe::whisper
