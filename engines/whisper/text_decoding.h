#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "engines/runtime/multi_array.h"
#include "engines/whisper/decoding_inputs.h"
#include "engines/whisper/decoding_options.h"
#include "engines/whisper/decoding_progress.h"
#include "engines/whisper/decoding_result.h"
#include "engines/whisper/token_sampling.h"
#include "engines/whisper/whisper_tokenizer_wrapper.h"

namespace hushscribe::whisper {

// What one decoder step gave: the next token's scores and the step's cache updates.
struct DecoderStepOutput {
  std::optional<runtime::MultiArray> logits;  // [1, 1, vocabulary]
  DecodingCache cache;                        // the step's key, value and alignment rows
};

// Turns a window's encoder embeddings into tokens with a stateless decoder model over an
// external key-value cache. An engine component a configuration may replace.
//
// Every operation may throw WhisperError (the cases and messages below), CancellationError when
// `stop` was asked for before a prediction, and the runtime's errors unchanged.
class TextDecoding {
 public:
  virtual ~TextDecoding() = default;

  // Read from the decoder model's description; nothing when unreadable.
  virtual std::optional<std::int64_t> logitsSize() const = 0;                // vocabulary size
  virtual std::optional<std::int64_t> kvCacheEmbedDim() const = 0;           // E
  virtual std::optional<std::int64_t> kvCacheMaxSequenceLength() const = 0;  // S
  virtual std::optional<std::int64_t> windowSize() const = 0;                // encoder frames
  virtual std::optional<std::int64_t> embedSize() const = 0;                 // encoder width
  virtual bool supportsWordTimestamps() const = 0;

  virtual bool isModelMultilingual() const = 0;
  virtual const std::shared_ptr<const WhisperTokenizerWrapper>& tokenizer() const = 0;

  // Fresh inputs for `withPrompt`. Throws prepareDecoderInputsFailed("Unable to determine
  // kvCacheEmbedDim" / "...kvCacheMaxSequenceLength" / "...encoderOutputDim").
  virtual DecodingInputs makeDecoderInputs(std::vector<TokenId> withPrompt) const = 0;

  // Gives `inputs` the task and language prompt of `options` (just the start of transcript
  // without options) and, when the options ask for it and a prefill model is loaded, the
  // prompt's prefilled cache. Throws tokenizerUnavailable("Tokenizer is unavailable").
  virtual void applyPromptPrefill(DecodingInputs& inputs,
                                  const std::optional<DecodingOptions>& options,
                                  const std::stop_token& stop = {}) = 0;

  // One decoder step on `inputs` as they are; nothing at all without a decoder model.
  virtual DecoderStepOutput predictLogits(const DecodingInputs& inputs,
                                          const runtime::MultiArray& encoderOutput,
                                          const std::stop_token& stop = {}) const = 0;

  // The window's language from one step at the start of transcript; `inputs` keep their caches
  // and masks. The result has language, languageProbs and the step's prediction and sampling
  // timings. Throws tokenizerUnavailable, modelsUnavailable("Failed to read logits size from
  // model") and decodingLogitsFailed("Unable to decode logits from the model output").
  virtual DecodingResult detectLanguage(const runtime::MultiArray& encoderOutput,
                                        DecodingInputs& inputs, TokenSampling& sampler,
                                        const DecodingOptions& options, float temperature,
                                        const std::stop_token& stop = {}) = 0;

  // Decodes one window from the prompt of `inputs` until the end token, sampleLength (at most
  // 223) or an early stop. Throws tokenizerUnavailable, decodingLogitsFailed("Unable to decode
  // logits") and decodingFailed when the model gives no key/value cache updates.
  virtual DecodingResult decodeWindow(const runtime::MultiArray& encoderOutput,
                                      DecodingInputs& inputs, TokenSampling& sampler,
                                      const DecodingOptions& options,
                                      const DecodingCallback& callback = {},
                                      const std::stop_token& stop = {}) = 0;
};

// The largest number of tokens a window's decoding holds.
inline constexpr std::int64_t kMaxTokenContext = 224;

}  // namespace hushscribe::whisper
