/*
 * Drives the Whisper text decoder model: it sizes the decoding buffers from the model's declared
 * shapes, builds the initial prompt from the options and, when a prefill model is present and
 * asked for, copies its precomputed key/value cache into those buffers and sets the masks to
 * continue after it. predictLogits runs one decoder step, and detectLanguage uses a single step
 * from the start-of-transcript token, narrowed to language tokens, to choose the spoken language.
 * Special token ids come from the shared tokenizer; the language filter is built on first use and
 * shared between calls under a mutex.
 */
#include "engines/whisper/text_decoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "engines/whisper/kv_cache.h"
#include "engines/whisper/text_decoder_step.h"
#include "engines/whisper/whisper_error.h"
#include "engines/whisper/whisper_languages.h"
#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {
namespace {

using runtime::MultiArray;
using Clock = std::chrono::steady_clock;

// Upper bounds on the previous-text and prefix tokens kept in the prompt.
constexpr std::size_t kMaxPromptTokens = 111;
constexpr std::size_t kMaxPrefixTokens = 112;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

WhisperError failure(WhisperError::Case errorCase, const std::string& message) {
  return {errorCase, message};
}

// A one-element int32 array, the form of the prefill model's task and language inputs.
MultiArray oneInteger(std::int64_t value) {
  MultiArray array({1}, runtime::DataType::int32);
  array.setValue(0, static_cast<double>(value));
  return array;
}

// The last `limit` ids of `tokens` that are not special.
std::vector<TokenId> ordinaryTail(const std::vector<TokenId>& tokens, std::size_t limit,
                                  TokenId specialTokenBegin) {
  // The tail is taken before special ids are dropped, so specials in it leave fewer than limit:
  // limit 3 and {5, 50257, 7, 9} give tail {50257, 7, 9} and keep {7, 9}.
  const auto first =
      tokens.size() > limit ? tokens.end() - static_cast<std::ptrdiff_t>(limit) : tokens.begin();
  std::vector<TokenId> kept;
  std::copy_if(first, tokens.end(), std::back_inserter(kept),
               [&](TokenId token) { return token < specialTokenBegin; });
  return kept;
}

}  // namespace

std::optional<DecodingCache> TextDecoderContextPrefill::prefillKVCache(
    const MultiArray& withTask, const MultiArray& andLanguage, const std::stop_token& stop) const {
  // No value without a prefill model, or when its output lacks either cache.
  if (!model()) return std::nullopt;
  const PrefillOutput output(predict(PrefillInput(withTask, andLanguage), stop));
  auto keys = output.keyCachePrefill();
  auto values = output.valueCachePrefill();
  if (!keys || !values) return std::nullopt;
  return DecodingCache{std::move(keys), std::move(values), std::nullopt};
}

// Each size is a fixed axis of a named model input or output; no value when the model does not
// declare it.
std::optional<std::int64_t> TextDecoder::logitsSize() const { return outputDimension("logits", 2); }
std::optional<std::int64_t> TextDecoder::kvCacheEmbedDim() const {
  return inputDimension("key_cache", 1);
}
std::optional<std::int64_t> TextDecoder::kvCacheMaxSequenceLength() const {
  return inputDimension("key_cache", 3);
}
std::optional<std::int64_t> TextDecoder::windowSize() const {
  return inputDimension("encoder_output_embeds", 3);
}
std::optional<std::int64_t> TextDecoder::embedSize() const {
  return inputDimension("encoder_output_embeds", 1);
}
bool TextDecoder::supportsWordTimestamps() const {
  // Word timestamps need the model to output alignment heads weights.
  return model() &&
         model()->modelDescription().outputDescriptionsByName.contains("alignment_heads_weights");
}

DecodingInputs TextDecoder::makeDecoderInputs(std::vector<TokenId> withPrompt) const {
  const auto embedDim = kvCacheEmbedDim();
  const auto maxSequenceLength = kvCacheMaxSequenceLength();
  const auto frames = windowSize();
  const auto missing = [](const char* what) {
    return failure(WhisperError::Case::prepareDecoderInputsFailed,
                   std::string("Unable to determine ") + what);
  };
  // Each missing dimension throws prepareDecoderInputsFailed naming the dimension.
  if (!embedDim) throw missing("kvCacheEmbedDim");
  if (!maxSequenceLength) throw missing("kvCacheMaxSequenceLength");
  if (!frames) throw missing("encoderOutputDim");
  return DecodingInputs(std::move(withPrompt), *embedDim, *maxSequenceLength, *frames);
}

void TextDecoder::applyPromptPrefill(DecodingInputs& inputs,
                                     const std::optional<DecodingOptions>& options,
                                     const std::stop_token& stop) {
  if (!tokenizer_) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  const SpecialTokens& special = tokenizer_->specialTokens();
  // The prompt ends up as [startofprev, previous text...] startoftranscript [language, task]
  // timestamp-mode [prefix...].
  std::vector<TokenId> prompt{special.startOfTranscriptToken};
  // A single-language model's prompt names neither; its prefill is that of English transcription.
  TokenId languageToken = special.englishToken;
  TokenId taskToken = special.transcribeToken;
  if (options) {
    // Only multilingual models get language and task tokens in the prompt; an unknown language
    // falls back to the English token and an unknown task token to transcribe.
    if (isModelMultilingual_) {
      languageToken = tokenizer_->convertTokenToId("<|" + options->language.value_or("en") + "|>")
                          .value_or(special.englishToken);
      const char* task =
          options->task == DecodingTask::translate ? "<|translate|>" : "<|transcribe|>";
      taskToken = tokenizer_->convertTokenToId(task).value_or(special.transcribeToken);
      prompt.push_back(languageToken);
      prompt.push_back(taskToken);
    }
    // <|0.00|> asks for timestamps; noTimestamps turns them off.
    prompt.push_back(options->withoutTimestamps ? special.noTimestampsToken
                                                : special.timeTokenBegin);
    if (options->promptTokens) {
      auto previous =
          ordinaryTail(*options->promptTokens, kMaxPromptTokens, special.specialTokenBegin);
      previous.insert(previous.begin(), special.startOfPreviousToken);
      // Previous text goes in front of the start-of-transcript token.
      prompt.insert(prompt.begin(), previous.begin(), previous.end());
    }
    if (options->prefixTokens) {
      const auto prefix =
          ordinaryTail(*options->prefixTokens, kMaxPrefixTokens, special.specialTokenBegin);
      prompt.insert(prompt.end(), prefix.begin(), prefix.end());
    }
  }
  inputs.initialPrompt = prompt;

  const bool usesPrefill =
      options && options->usePrefillCache && prefillData_ && prefillData_->model() != nullptr;
  // Without prefill only position 0 is marked for a cache update and left unpadded.
  if (!usesPrefill) {
    inputs.kvCacheUpdateMask.setValue(0, 1);
    inputs.decoderKeyPaddingMask.setValue(0, 0);
    return;
  }
  const auto prefilled = prefillData_->prefillKVCache(
      oneInteger(taskToken != special.transcribeToken ? 1 : 0), oneInteger(languageToken), stop);
  // A failed prefill is logged and the prompt kept, with the masks left as they were.
  if (!prefilled) {
    Logging::error("Unable to prefill cache");
    return;
  }
  inputs.prefillKeyCache = *prefilled->keyCache;
  inputs.prefillValueCache = *prefilled->valueCache;
  const auto start = std::find(prompt.begin(), prompt.end(), special.startOfTranscriptToken);
  // The prefilled cache is written from the start-of-transcript position: one previous-text marker
  // plus 3 previous tokens put it at 4.
  const std::int64_t at = start == prompt.end() ? 0 : start - prompt.begin();
  updateKVCache(inputs.keyCache, inputs.prefillKeyCache, inputs.valueCache,
                inputs.prefillValueCache, at);
  // Length is axis 3 of the prefilled key cache; positions 0 through length are cleared, then
  // length is marked as the next to update, e.g. length 3 zeroes 0–3 and sets position 3 to 1.
  const std::int64_t length = inputs.prefillKeyCache.shape()[3];
  inputs.cacheLength.setValue(0, static_cast<double>(length));
  for (std::int64_t position = 0; position <= length; ++position) {
    inputs.kvCacheUpdateMask.setValue(position, 0);
    inputs.decoderKeyPaddingMask.setValue(position, 0);
  }
  inputs.kvCacheUpdateMask.setValue(length, 1);
}

DecoderStepOutput TextDecoder::predictLogits(const DecodingInputs& inputs,
                                             const MultiArray& encoderOutput,
                                             const std::stop_token& stop) const {
  // Without a model the step is empty, which detectLanguage turns into decodingLogitsFailed.
  if (!model()) return {};
  return TextDecoderOutput(predict(TextDecoderInput(inputs, encoderOutput), stop)).step();
}

DecodingResult TextDecoder::detectLanguage(const MultiArray& encoderOutput, DecodingInputs& inputs,
                                           TokenSampling& sampler,
                                           const DecodingOptions& /*options*/,
                                           float /*temperature: the sampler's*/,
                                           const std::stop_token& stop) {
  if (!tokenizer_) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  const auto vocabularySize = logitsSize();
  if (!vocabularySize) {
    throw WhisperError::modelsUnavailable("Failed to read logits size from model");
  }
  const LanguageLogitsFilter* languageFilter = nullptr;
  {
    const std::lock_guard lock(languageLogitsFilterMutex_);
    // Built once, with the vocabulary size of the first call, and reused by every later call.
    if (!languageLogitsFilter_) {
      languageLogitsFilter_ = std::make_unique<LanguageLogitsFilter>(
          tokenizer_->allLanguageTokens(), *vocabularySize, 0);
    }
    languageFilter = languageLogitsFilter_.get();
  }
  const TokenId start = tokenizer_->specialTokens().startOfTranscriptToken;
  // Language detection decodes one step from start-of-transcript at cache position 0.
  inputs.inputIds.setValue(0, start);
  inputs.cacheLength.setValue(0, 0);
  Logging::debug("Detecting language...");

  // Only this step's prediction and sampling times go into the result.
  TranscriptionTimings timings;
  auto started = Clock::now();
  const auto step = predictLogits(inputs, encoderOutput, stop);
  timings.decodingPredictions = secondsSince(started);
  if (!step.logits) {
    throw failure(WhisperError::Case::decodingLogitsFailed,
                  "Unable to decode logits from the model output");
  }
  started = Clock::now();
  const std::vector<TokenId> prompt{start};
  languageFilter->filterLogits(*step.logits, prompt);
  const auto sampled = sampler.update(prompt, *step.logits, {0});
  timings.decodingSampling = secondsSince(started);

  DecodingResult result;
  const auto& languageTokens = tokenizer_->allLanguageTokens();
  // Each sampled language token's log probability is stored under its trimmed text.
  for (std::size_t i = 0; i < sampled.tokens.size(); ++i) {
    if (languageTokens.contains(sampled.tokens[i])) {
      result.languageProbs[trimmedTokenText(tokenizer_->decode({&sampled.tokens[i], 1}))] =
          sampled.logProbs[i];
    }
  }
  // The last sampled token is taken as the detected language; a code missing from the Whisper list
  // falls back to en.
  const std::string detected = trimmedTokenText(tokenizer_->decode({&sampled.tokens.back(), 1}));
  if (whisperLanguageCodes().contains(detected)) {
    Logging::debug("Detected language: {}", detected);
    result.language = detected;
  } else {
    Logging::error("Detected language {} is not supported, defaulting to en", detected);
    result.language = "en";
  }
  result.timings = timings;
  return result;
}

}  // namespace hushscribe::whisper
