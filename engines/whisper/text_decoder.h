#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engines/whisper/loadable_model.h"
#include "engines/whisper/whisper_tokenizer_wrapper.h"

namespace hushscribe::whisper {

// The "TextDecoderContextPrefill" model: the key/value cache of the task and language prompt,
// looked up instead of decoded.
class TextDecoderContextPrefill : public LoadableModel {};

// The engine's text decoder: runs the "TextDecoder" model, with the prefill model when the model
// folder has one. The engine hands it the tokenizer once the models are loaded.
class TextDecoder : public LoadableModel {
 public:
  // The last dimension of the output "logits": the vocabulary size.
  std::optional<std::int64_t> logitsSize() const { return outputDimension("logits", -1); }

  bool isModelMultilingual() const { return isModelMultilingual_; }
  void setModelMultilingual(bool multilingual) { isModelMultilingual_ = multilingual; }

  const std::shared_ptr<const WhisperTokenizerWrapper>& tokenizer() const { return tokenizer_; }
  void setTokenizer(std::shared_ptr<const WhisperTokenizerWrapper> tokenizer) {
    tokenizer_ = std::move(tokenizer);
  }

  // Absent when the model folder has no prefill model.
  TextDecoderContextPrefill* prefillData() const { return prefillData_.get(); }
  TextDecoderContextPrefill& makePrefillData() {
    if (!prefillData_) prefillData_ = std::make_unique<TextDecoderContextPrefill>();
    return *prefillData_;
  }

 private:
  bool isModelMultilingual_ = false;
  std::shared_ptr<const WhisperTokenizerWrapper> tokenizer_;
  std::unique_ptr<TextDecoderContextPrefill> prefillData_;
};

}  // namespace hushscribe::whisper
