#pragma once

#include <string>
#include <vector>

#include "engines/whisper/decoding_inputs.h"
#include "engines/whisper/model_features.h"
#include "engines/whisper/text_decoding.h"

namespace hushscribe::whisper {

// The text of a special token without its markers: "<|en|>" gives "en".
std::string trimmedTokenText(const std::string& text);

// The decoder model's seven inputs, read straight from the transcription's DecodingInputs and
// the window's encoder output.
class TextDecoderInput : public runtime::FeatureProvider {
 public:
  TextDecoderInput(const DecodingInputs& inputs, runtime::MultiArray encoderOutput)
      : inputs_(inputs), encoderOutput_(std::move(encoderOutput)) {}

  std::vector<std::string> featureNames() const override;
  std::optional<runtime::FeatureValue> featureValue(const std::string& name) const override;

 private:
  const DecodingInputs& inputs_;
  runtime::MultiArray encoderOutput_;
};

// One decoder step's outputs.
class TextDecoderOutput : public ModelOutput {
 public:
  using ModelOutput::ModelOutput;
  DecoderStepOutput step() const;
};

// The prefill model's inputs: the task (0 transcribe, 1 translate) and the language token.
class PrefillInput : public runtime::FeatureProvider {
 public:
  PrefillInput(runtime::MultiArray task, runtime::MultiArray language)
      : task_(std::move(task)), language_(std::move(language)) {}

  std::vector<std::string> featureNames() const override { return {"task", "language"}; }
  std::optional<runtime::FeatureValue> featureValue(const std::string& name) const override;

 private:
  runtime::MultiArray task_;
  runtime::MultiArray language_;
};

class PrefillOutput : public ModelOutput {
 public:
  using ModelOutput::ModelOutput;
  std::optional<runtime::MultiArray> keyCachePrefill() const { return array("key_cache_prefill"); }
  std::optional<runtime::MultiArray> valueCachePrefill() const {
    return array("value_cache_prefill");
  }
};

}  // namespace hushscribe::whisper
