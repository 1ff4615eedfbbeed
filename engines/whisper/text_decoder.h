#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engines/whisper/early_stop_actor.h"
#include "engines/whisper/loadable_model.h"
#include "engines/whisper/logits_filters.h"
#include "engines/whisper/text_decoding.h"

namespace hushscribe::whisper {

// The "TextDecoderContextPrefill" model: the key/value cache of the task and language prompt,
// looked up instead of decoded.
class TextDecoderContextPrefill : public LoadableModel {
 public:
  // The prefill model's key and value caches for the one-element int32 `task` and `language`
  // arrays; nothing when the model is not loaded or gives either output not.
  std::optional<DecodingCache> prefillKVCache(const runtime::MultiArray& withTask,
                                              const runtime::MultiArray& andLanguage,
                                              const std::stop_token& stop = {}) const;
};

// The engine's text decoder: runs the "TextDecoder" model, with the prefill model when the model
// folder has one. The engine hands it the tokenizer once the models are loaded.
class TextDecoder : public TextDecoding, public LoadableModel {
 public:
  std::optional<std::int64_t> logitsSize() const override;
  std::optional<std::int64_t> kvCacheEmbedDim() const override;
  std::optional<std::int64_t> kvCacheMaxSequenceLength() const override;
  std::optional<std::int64_t> windowSize() const override;
  std::optional<std::int64_t> embedSize() const override;
  bool supportsWordTimestamps() const override;

  bool isModelMultilingual() const override { return isModelMultilingual_; }
  void setModelMultilingual(bool multilingual) { isModelMultilingual_ = multilingual; }

  const std::shared_ptr<const WhisperTokenizerWrapper>& tokenizer() const override {
    return tokenizer_;
  }
  void setTokenizer(std::shared_ptr<const WhisperTokenizerWrapper> tokenizer) {
    tokenizer_ = std::move(tokenizer);
  }

  // Filters applied before the options' own at every step; a configuration may give them.
  const std::vector<std::shared_ptr<const LogitsFiltering>>& logitsFilters() const {
    return logitsFilters_;
  }
  void setLogitsFilters(std::vector<std::shared_ptr<const LogitsFiltering>> filters) {
    logitsFilters_ = std::move(filters);
  }

  // Absent when the model folder has no prefill model.
  TextDecoderContextPrefill* prefillData() const { return prefillData_.get(); }
  TextDecoderContextPrefill& makePrefillData() {
    if (!prefillData_) prefillData_ = std::make_unique<TextDecoderContextPrefill>();
    return *prefillData_;
  }

  const std::shared_ptr<EarlyStopActor>& earlyStopActor() const { return earlyStopActor_; }

  DecodingInputs makeDecoderInputs(std::vector<TokenId> withPrompt) const override;
  void applyPromptPrefill(DecodingInputs& inputs, const std::optional<DecodingOptions>& options,
                          const std::stop_token& stop = {}) override;
  DecoderStepOutput predictLogits(const DecodingInputs& inputs,
                                  const runtime::MultiArray& encoderOutput,
                                  const std::stop_token& stop = {}) const override;
  DecodingResult detectLanguage(const runtime::MultiArray& encoderOutput, DecodingInputs& inputs,
                                TokenSampling& sampler, const DecodingOptions& options,
                                float temperature, const std::stop_token& stop = {}) override;
  DecodingResult decodeWindow(const runtime::MultiArray& encoderOutput, DecodingInputs& inputs,
                              TokenSampling& sampler, const DecodingOptions& options,
                              const DecodingCallback& callback = {},
                              const std::stop_token& stop = {}) override;

 private:
  // One step of the loop at `tokenIndex`: the model writes its key and value updates straight
  // into that column of the caches when their shapes allow, otherwise they are copied in. Throws
  // decodingFailed when the model gives no such updates.
  DecoderStepOutput predictIntoCache(DecodingInputs& inputs,
                                     const runtime::MultiArray& encoderOutput,
                                     std::int64_t tokenIndex, const std::stop_token& stop) const;
  // Whether the model writes its key/value updates of shape [1, E, 1, 1]; throws decodingFailed
  // when it has no such outputs.
  bool writesCacheColumns(const DecodingInputs& inputs) const;

  bool isModelMultilingual_ = false;
  std::shared_ptr<const WhisperTokenizerWrapper> tokenizer_;
  std::unique_ptr<TextDecoderContextPrefill> prefillData_;
  std::vector<std::shared_ptr<const LogitsFiltering>> logitsFilters_;
  std::shared_ptr<EarlyStopActor> earlyStopActor_ = std::make_shared<EarlyStopActor>();
  // Made on first detection; batch workers detect at the same time, hence the lock.
  std::mutex languageLogitsFilterMutex_;
  std::unique_ptr<LanguageLogitsFilter> languageLogitsFilter_;
};

}  // namespace hushscribe::whisper
