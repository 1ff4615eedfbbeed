// The decoding loop of one window: prompt forcing, one decoder step per token over the external
// key-value cache, the logits filters, the sampler, early stopping and the window's result.
#include <spdlog/fmt/chrono.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "engines/whisper/decoding_progress_reporter.h"
#include "engines/whisper/decoding_statistics.h"
#include "engines/whisper/kv_cache.h"
#include "engines/whisper/logits_filter_list.h"
#include "engines/whisper/text_decoder.h"
#include "engines/whisper/text_decoder_step.h"
#include "engines/whisper/token_sampler.h"
#include "engines/whisper/whisper_error.h"
#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {
namespace {

using runtime::MultiArray;
using Clock = std::chrono::steady_clock;

// 223 is both the cap on the loop's token index and the length at which the token list stops
// growing, keeping a window within kMaxTokenContext tokens.
constexpr std::int64_t kLastTokenIndex = kMaxTokenContext - 1;

// Elapsed seconds on the monotonic clock, used for every timing field except firstTokenTime.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds since the system clock's epoch.
double absoluteSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

WhisperError missingCacheUpdates() {
  return {WhisperError::Case::decodingFailed,
          R"(The decoder model gives no "key_cache_updates" or "value_cache_updates")"};
}

// Column `index` of a [1, E, 1, S] cache as a [1, E, 1, 1] array over the same storage.
MultiArray cacheColumn(const MultiArray& cache, std::int64_t index) {
  // The column's byte offset is index times the last axis's stride times the element size; e.g.
  // float16 with stride 1 at index 5 gives 10 bytes. The view keeps the cache's strides, so
  // stepping along E stays inside that column.
  auto* column = static_cast<std::byte*>(cache.dataPointer()) +
                 index * cache.strides()[3] * runtime::elementSize(cache.dataType());
  auto shape = cache.shape();
  shape[3] = 1;
  return MultiArray::overMemory(column, shape, cache.dataType(), cache.strides(),
                                [keepAlive = cache](void*) {});
}

// The debug dump of the inputs of an early step.
void logDecoderInputs(const DecodingInputs& inputs) {
  Logging::debug("--------------- DECODER INPUTS DEBUG ---------------");
  Logging::debug("Cache Length: {:2.0f} Input Token: {:4.0f}", inputs.cacheLength.value(0),
                 inputs.inputIds.value(0));
  Logging::debug("Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position");
  // alignmentWeights rows are `width` wide; the dump shows each row's first value, and the caches
  // are read by flat index.
  const std::int64_t width = inputs.alignmentWeights.shape()[1];
  for (std::int64_t position = 0; position < inputs.maxSequenceLength(); ++position) {
    Logging::debug("{:9.6f} | {:9.6f} | {:9.6f} | {:11.0f} | {:12.0f} | {}",
                   inputs.keyCache.value(position), inputs.valueCache.value(position),
                   inputs.alignmentWeights.value(position * width),
                   inputs.kvCacheUpdateMask.value(position),
                   inputs.decoderKeyPaddingMask.value(position), position);
  }
}

// From the first start of transcript through the first end token.
template <typename T>
std::vector<T> resultRange(const std::vector<T>& values, const std::vector<TokenId>& tokens,
                           const SpecialTokens& special) {
  // e.g. tokens [p, SOT, x, EOT, y] give first 1 and last 4, so elements 1 to 3. With no start of
  // transcript the range starts at 0; with no end token it runs to the end. `values` must be at
  // least as long as `tokens`.
  const auto start = std::find(tokens.begin(), tokens.end(), special.startOfTranscriptToken);
  const std::size_t first = start == tokens.end() ? 0 : start - tokens.begin();
  const auto end = std::find(tokens.begin() + static_cast<std::ptrdiff_t>(first), tokens.end(),
                             special.endToken);
  const std::size_t last = end == tokens.end() ? tokens.size() : end - tokens.begin() + 1;
  return {values.begin() + static_cast<std::ptrdiff_t>(first),
          values.begin() + static_cast<std::ptrdiff_t>(last)};
}

}  // namespace

// True only when both update outputs are declared as a single [1, E, 1, 1] column with the cache's
// data type. That is what lets predictIntoCache give the runtime views into the caches as output
// buffers.
bool TextDecoder::writesCacheColumns(const DecodingInputs& inputs) const {
  const auto& outputs = model()->modelDescription().outputDescriptionsByName;
  const auto keys = outputs.find("key_cache_updates");
  const auto values = outputs.find("value_cache_updates");
  if (keys == outputs.end() || values == outputs.end()) throw missingCacheUpdates();
  const runtime::Shape column{1, inputs.embedDim(), 1, 1};
  const auto fits = [&](const runtime::MultiArrayConstraint& output, const MultiArray& cache) {
    return output.shape == column && output.dataType == cache.dataType();
  };
  return fits(keys->second, inputs.keyCache) && fits(values->second, inputs.valueCache);
}

DecoderStepOutput TextDecoder::predictIntoCache(DecodingInputs& inputs,
                                                const MultiArray& encoderOutput,
                                                std::int64_t tokenIndex,
                                                const std::stop_token& stop) const {
  if (!writesCacheColumns(inputs)) {
    // Copy path: the updates come back as separate arrays and updateKVCache writes them at
    // tokenIndex. Without logits nothing is written, and the caller throws decodingLogitsFailed.
    auto step = predictLogits(inputs, encoderOutput, stop);
    if (step.logits && (!step.cache.keyCache || !step.cache.valueCache)) {
      throw missingCacheUpdates();
    }
    if (step.logits) {
      updateKVCache(inputs.keyCache, *step.cache.keyCache, inputs.valueCache,
                    *step.cache.valueCache, tokenIndex);
    }
    return step;
  }
  runtime::PredictionOptions options;
  // Direct path: the model writes its key and value updates into column tokenIndex of the caches
  // themselves, so no copy follows.
  options.outputBackings.emplace("key_cache_updates", cacheColumn(inputs.keyCache, tokenIndex));
  options.outputBackings.emplace("value_cache_updates", cacheColumn(inputs.valueCache, tokenIndex));
  return TextDecoderOutput(predict(TextDecoderInput(inputs, encoderOutput), stop, options)).step();
}

DecodingResult TextDecoder::decodeWindow(const MultiArray& encoderOutput, DecodingInputs& inputs,
                                         TokenSampling& sampler, const DecodingOptions& options,
                                         const DecodingCallback& callback,
                                         const std::stop_token& stop) {
  // The engine sets the tokenizer only after loading, so decoding before that fails here.
  if (!tokenizer_) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  const SpecialTokens& special = tokenizer_->specialTokens();
  const auto decoded = [&](TokenId token) { return tokenizer_->decode({&token, 1}); };
  const auto* greedy = dynamic_cast<const GreedyTokenSampler*>(&sampler);
  // A greedy sampler's own temperature takes precedence over the options', so the result reports
  // the temperature actually used.
  const float temperature = greedy ? greedy->temperature() : options.temperature;

  // The cache length marks how far a prefill has already filled the cache. The loop starts there,
  // so prompt positions before it are not fed again.
  const auto prefilledIndex = static_cast<std::int64_t>(inputs.cacheLength.value(0));
  const std::vector<TokenId> prompt = inputs.initialPrompt;
  const auto promptCount = static_cast<std::int64_t>(prompt.size());
  std::vector<TokenId> currentTokens = prompt;
  std::vector<float> logProbs(prompt.size(), 0.0f);
  // Used as the first input only when the loop starts at or past the prompt's end: the prompt's
  // last token, or the start of transcript for an empty prompt.
  TokenId nextToken = prompt.empty() ? special.startOfTranscriptToken : prompt.back();

  // The configured filters run first, then the ones the options call for, in this order at every
  // step.
  auto filters = logitsFilters_;
  for (auto& filter :
       makeLogitsFilters(options, special, prefilledIndex, promptCount, isModelMultilingual_)) {
    filters.push_back(std::move(filter));
  }

  // A sampleLength above 223 is capped; e.g. sampleLength 300 with prefilledIndex 3 gives at most
  // 220 steps.
  const std::int64_t loopCount = std::min<std::int64_t>(options.sampleLength, kLastTokenIndex);
  Logging::debug("Running main loop for a maximum of {} iterations, starting at index {}",
                 loopCount, prefilledIndex);
  // Each window gets its own early-stop flag, cleared here and removed after the loop.
  const auto window = EarlyStopActor::newWindowId();
  earlyStopActor_->set(window, false);

  TranscriptionTimings timings;
  bool firstTokenTooLow = false;
  bool hasAlignment = false;
  const auto loopStart = Clock::now();
  {
    std::optional<DecodingProgressReporter> reporter;
    if (callback) reporter.emplace(callback, earlyStopActor_, window);
    for (std::int64_t tokenIndex = prefilledIndex; tokenIndex < loopCount; ++tokenIndex) {
      const auto stepStart = Clock::now();
      const auto index = static_cast<std::size_t>(tokenIndex);
      // Inside the prompt the fed token is forced rather than taken from the last prediction.
      if (tokenIndex < promptCount) {
        if (tokenIndex == promptCount - 1 && currentTokens[index] >= special.timeTokenBegin &&
            nextToken >= special.timeTokenBegin) {
          // The model's own timestamp replaces the prompt's.
          currentTokens[index] = nextToken;
          Logging::debug("Skipping prompt tokenIndex: {}, token: {}, text: {}", tokenIndex,
                         nextToken, decoded(nextToken));
        } else {
          nextToken = currentTokens[index];
          Logging::debug("Forcing prompt tokenIndex: {}, token: {}, text: {}", tokenIndex,
                         nextToken, decoded(nextToken));
        }
      }
      inputs.inputIds.setValue(0, nextToken);
      // cacheLength tells the model which cache column this step occupies.
      inputs.cacheLength.setValue(0, static_cast<double>(tokenIndex));
      // Only the first four steps from prefilledIndex are dumped, and only at debug level.
      if (tokenIndex <= prefilledIndex + 3 && Logging::logLevel() == Logging::LogLevel::debug) {
        logDecoderInputs(inputs);
      }

      auto started = Clock::now();
      const auto step = predictIntoCache(inputs, encoderOutput, tokenIndex, stop);
      const double prediction = secondsSince(started);
      timings.decodingPredictions += prediction;
      if (!step.logits) {
        throw WhisperError(WhisperError::Case::decodingLogitsFailed, "Unable to decode logits");
      }

      started = Clock::now();
      // Filters change the logits in place, given the tokens so far, before sampling.
      for (const auto& filter : filters) filter->filterLogits(*step.logits, currentTokens);
      timings.decodingFiltering += secondsSince(started);

      started = Clock::now();
      // Only the sampler's last token and log probability are used; currentTokens is extended
      // below, not replaced.
      const auto sampled = sampler.update(currentTokens, *step.logits, logProbs);
      timings.decodingSampling += secondsSince(started);
      nextToken = sampled.tokens.back();
      const float nextLogProb = sampled.logProbs.back();
      Logging::debug("Predicted next tokenIndex: {}, token: {}, text: {}", tokenIndex + 1,
                     nextToken, decoded(nextToken));

      // The threshold applies only to the first step from prefilledIndex. A first token less
      // likely than it ends the window and is passed to the fallback decision.
      if (tokenIndex == prefilledIndex && options.firstTokenLogProbThreshold) {
        firstTokenTooLow = *options.firstTokenLogProbThreshold > nextLogProb;
      }
      timings.totalDecodingLoops += 1;
      // The loop breaks before appending, so a sampled end token is not in currentTokens; finalize
      // is left to add it (the greedy sampler appends one when missing).
      if (sampled.completed || firstTokenTooLow ||
          static_cast<std::int64_t>(currentTokens.size()) >= kLastTokenIndex) {
        timings.decodingNonPrediction += secondsSince(stepStart) - prediction;
        break;
      }
      // Predictions made before the last prompt position are dropped because the next prompt token
      // is forced. From that position on, each prediction extends the tokens. E.g. promptCount 4
      // from index 0: steps 0 to 2 are discarded and step 3 adds the first sampled token. logProbs
      // stays paired with currentTokens, with prompt entries at 0.
      const bool sampledStep = tokenIndex >= promptCount - 1;
      if (sampledStep) {
        currentTokens.push_back(nextToken);
        logProbs.push_back(nextLogProb);
      }

      started = Clock::now();
      // The next position is set to 0 in the padding mask, and the update mask's single 1 moves
      // from tokenIndex to tokenIndex+1, so the next step uses the next cache column.
      inputs.decoderKeyPaddingMask.setValue(tokenIndex + 1, 0);
      inputs.kvCacheUpdateMask.setValue(tokenIndex, 0);
      inputs.kvCacheUpdateMask.setValue(tokenIndex + 1, 1);
      if (step.cache.alignmentWeights) {
        updateAlignmentWeights(inputs.alignmentWeights, *step.cache.alignmentWeights, tokenIndex);
        hasAlignment = true;
      }
      timings.decodingKvCaching += secondsSince(started);
      timings.totalKVUpdateRuns += 1;

      // The reporter sees the tokens so far (without special tokens when skipSpecialTokens is set)
      // and whether this step added a sampled token.
      if (reporter) {
        std::vector<TokenId> shown;
        for (const TokenId token : currentTokens) {
          if (!options.skipSpecialTokens || token < special.specialTokenBegin) {
            shown.push_back(token);
          }
        }
        reporter->report({timings, tokenizer_->decode(shown), currentTokens, temperature,
                          averageLogProb(logProbs), compressionRatio(currentTokens), 0},
                         sampledStep);
      }
      // firstTokenTime is wall-clock seconds since the epoch, taken once at the first step.
      if (tokenIndex == prefilledIndex) {
        timings.firstTokenTime = absoluteSeconds();
        Logging::debug("Found first token at: {:%Y-%m-%d %H:%M:%S}",
                       std::chrono::system_clock::now());
      }
      timings.decodingNonPrediction += secondsSince(stepStart) - prediction;
      // The window's flag is checked after each step's report; once it is true, the loop ends.
      if (earlyStopActor_->get(window) == true) break;
    }
  }
  // The reporter's block has already closed here; a missing flag is only logged.
  if (!earlyStopActor_->remove(window)) {
    Logging::error("Early stop flag not found for window: {}", window);
  }
  timings.decodingLoop = secondsSince(loopStart);

  DecodingResult result;
  // The caches come back as they stand after the loop; alignment weights are included only when
  // some step gave them.
  result.cache = DecodingCache{inputs.keyCache, inputs.valueCache, std::nullopt};
  if (hasAlignment) result.cache->alignmentWeights = inputs.alignmentWeights;
  const auto finalized = sampler.finalize(currentTokens, logProbs);
  // The result spans from the start of transcript through the end token of the finalized tokens.
  // The log probabilities are cut at the same positions so the two stay paired.
  result.tokens = resultRange(finalized.tokens, finalized.tokens, special);
  const auto resultLogProbs = resultRange(finalized.logProbs, finalized.tokens, special);
  for (std::size_t i = 0; i < result.tokens.size(); ++i) {
    result.tokenLogProbs.push_back({{result.tokens[i], resultLogProbs[i]}});
  }
  // The compression ratio counts only tokens below specialTokenBegin, while the average log
  // probability covers every token of the result.
  std::vector<TokenId> wordTokens;
  for (const TokenId token : result.tokens) {
    if (token < special.specialTokenBegin) wordTokens.push_back(token);
  }
  result.avgLogProb = averageLogProb(resultLogProbs);
  result.compressionRatio = compressionRatio(wordTokens);
  result.noSpeechProb = 0;
  // Rounded to three decimals, e.g. 0.2000001 gives 0.2.
  result.temperature = std::round(temperature * 1000.0f) / 1000.0f;

  // A given language is taken as is, with log probability 0. Otherwise the first language token in
  // the result names it, trimmed of markers ("<|fr|>" gives "fr"), with that token's log
  // probability. "en" with 0 stands when no language token is found.
  if (options.language) {
    result.language = *options.language;
    result.languageProbs = {{*options.language, 0.0f}};
  } else {
    result.language = "en";
    result.languageProbs = {{"en", 0.0f}};
    const auto& languageTokens = tokenizer_->allLanguageTokens();
    for (std::size_t i = 0; i < result.tokens.size(); ++i) {
      if (!languageTokens.contains(result.tokens[i])) continue;
      result.language = trimmedTokenText(decoded(result.tokens[i]));
      result.languageProbs = {{result.language, resultLogProbs[i]}};
      break;
    }
  }
  result.text = tokenizer_->decode(result.tokens);
  Logging::debug("Completed window: {}", result.text);
  result.fallback = DecodingFallback::make(options, firstTokenTooLow, result.noSpeechProb,
                                           result.compressionRatio, result.avgLogProb);
  result.timings = timings;
  return result;
}

}  // namespace hushscribe::whisper
