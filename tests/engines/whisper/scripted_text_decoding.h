/*
 * Test doubles that let a transcription pipeline run without models, each recording how it was
 * called. Audio goes to CountingFeatureExtractor, which counts the non-zero samples of each window
 * and returns a one-element array. PassingAudioEncoder hands that array on unchanged.
 * ScriptedTextDecoding then prefills the cache to a length of three, answers language detections
 * from a list in order, and returns each window's result from a script keyed by the call's index.
 * Each stage has a flag that makes it fail. spokenWindow builds the usual window result over
 * scriptTokenizer's ids.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/whisper/audio_encoding.h"
#include "engines/whisper/feature_extracting.h"
#include "engines/whisper/text_decoding.h"
#include "engines/whisper/token_sampler.h"
#include "tests/engines/whisper/map_tokenizer.h"

namespace hushscribe::whisper {

// Ids of the standard vocabulary the scripted decodings speak.
inline constexpr TokenId kScriptEnd = 50257;
// These ids are defined here to match the standard vocabulary, and scriptTokenizer maps them to
// their special-token texts.
inline constexpr TokenId kScriptStart = 50258;
inline constexpr TokenId kScriptTranscribe = 50359;
inline constexpr TokenId kScriptNoTimestamps = 50363;
inline constexpr TokenId kScriptTime = 50364;  // "<|0.00|>"

// A tokenizer over the standard special tokens, three language tokens and a few words.
inline std::shared_ptr<const WhisperTokenizerWrapper> scriptTokenizer() {
  // Only the ids listed here decode to text. Any other id decodes to nothing through MapTokenizer,
  // so language ids other than 50259, 50261 and 50265 have no text.
  std::map<TokenId, std::string> tokens = {{kScriptEnd, "<|endoftext|>"},
                                           {kScriptStart, "<|startoftranscript|>"},
                                           {50259, "<|en|>"},
                                           {50261, "<|de|>"},
                                           {50265, "<|fr|>"},
                                           {kScriptTranscribe, "<|transcribe|>"},
                                           {kScriptNoTimestamps, "<|notimestamps|>"},
                                           {kScriptTime, "<|0.00|>"}};
  // The words take ids 0 to 6 in order, so id 3 decodes to " three" and spokenWindow({1, 2}, …)
  // says " one two".
  const char* words[] = {" zero", " one", " two", " three", " four", " five", " six"};
  for (TokenId id = 0; id < 7; ++id) tokens[id] = words[id];
  return std::make_shared<const WhisperTokenizerWrapper>(std::make_shared<MapTokenizer>(tokens),
                                                         "");
}

// Features that remember how many samples of each window were not padding (the tests' audio has
// no zero sample), and pass a one-element array on; nothing when told to fail.
class CountingFeatureExtractor : public FeatureExtracting {
 public:
  std::optional<std::int64_t> melCount() const override { return 80; }
  // With no window size reported, the code under test has to take the window length from somewhere
  // other than the extractor.
  std::optional<std::int64_t> windowSamples() const override { return std::nullopt; }
  std::optional<runtime::MultiArray> logMelSpectrogram(const runtime::MultiArray& audio,
                                                       const std::stop_token&) const override {
    // A window padded with zeros out to its full length still counts only its real samples,
    // because the test audio has no zero sample of its own.
    std::int64_t heard = 0;
    for (std::int64_t i = 0; i < audio.count(); ++i) heard += audio.value(i) != 0;
    // The count is recorded before the failure check, so a failing window still shows up in
    // heardSamples.
    heardSamples.push_back(heard);
    if (fails) return std::nullopt;
    return runtime::MultiArray({1}, runtime::DataType::float32);
  }

  // This is mutable because logMelSpectrogram is const but still has to record each call.
  mutable std::vector<std::int64_t> heardSamples;
  bool fails = false;
};

class PassingAudioEncoder : public AudioEncoding {
 public:
  std::optional<std::int64_t> embedSize() const override { return 1; }
  std::optional<std::int64_t> sequenceLength() const override { return 1; }
  std::optional<runtime::MultiArray> encodeFeatures(const runtime::MultiArray& features,
                                                    const std::stop_token&) const override {
    if (fails) return std::nullopt;
    return features;
  }

  bool fails = false;
};

// A decoder whose window results a test scripts, and which records how it was asked.
class ScriptedTextDecoding : public TextDecoding {
 public:
  static constexpr std::int64_t kPrefilled = 3;

  struct Call {
    float temperature;
    std::optional<std::string> language;
    // This is read before decodeWindow sets the length to 100. It shows 3 after a prefill, or 100
    // when an earlier window's inputs were reused without one.
    std::int64_t cacheLengthAtStart;
  };
  // The result of the n-th decodeWindow call (from 0).
  using Script = std::function<DecodingResult(std::size_t call, const Call&)>;

  explicit ScriptedTextDecoding(Script script) : script_(std::move(script)) {}

  // 51865 is one more than the last id a standard multilingual vocabulary uses.
  std::optional<std::int64_t> logitsSize() const override { return 51865; }
  std::optional<std::int64_t> kvCacheEmbedDim() const override { return 2; }
  std::optional<std::int64_t> kvCacheMaxSequenceLength() const override { return 224; }
  std::optional<std::int64_t> windowSize() const override { return 1; }
  std::optional<std::int64_t> embedSize() const override { return 1; }
  bool supportsWordTimestamps() const override { return false; }
  bool isModelMultilingual() const override { return multilingual; }
  const std::shared_ptr<const WhisperTokenizerWrapper>& tokenizer() const override {
    return tokenizer_;
  }

  // These sizes match kvCacheEmbedDim, kvCacheMaxSequenceLength, windowSize and embedSize as
  // reported above.
  DecodingInputs makeDecoderInputs(std::vector<TokenId> withPrompt) const override {
    return DecodingInputs(std::move(withPrompt), 2, 224, 1);
  }
  // As a prefill model of three positions would.
  void applyPromptPrefill(DecodingInputs& inputs, const std::optional<DecodingOptions>& options,
                          const std::stop_token&) override {
    // An empty entry means prefill ran without options, which is different from options that name
    // no language.
    prefilledLanguages.push_back(options ? options->language : std::nullopt);
    // A real prefill model leaves the cache at the end of the prompt positions it filled, here
    // kPrefilled.
    inputs.cacheLength.setValue(0, kPrefilled);
  }
  DecoderStepOutput predictLogits(const DecodingInputs&, const runtime::MultiArray&,
                                  const std::stop_token&) const override {
    // Throwing here makes any direct prediction by the code under test fail the test loudly.
    throw std::logic_error("the task never predicts on its own");
  }
  DecodingResult detectLanguage(const runtime::MultiArray&, DecodingInputs&, TokenSampling&,
                                const DecodingOptions&, float, const std::stop_token&) override {
    // at() throws std::out_of_range when more detections are asked for than were scripted. An
    // empty entry throws runtime_error, so detection failure can be tested.
    const std::string language = detections.at(detectionCount++);
    if (language.empty()) throw std::runtime_error("no language heard");
    DecodingResult result;
    result.language = language;
    return result;
  }
  DecodingResult decodeWindow(const runtime::MultiArray&, DecodingInputs& inputs,
                              TokenSampling& sampler, const DecodingOptions& options,
                              const DecodingCallback& callback, const std::stop_token&) override {
    // A reference dynamic_cast throws std::bad_cast if the task passes any sampler other than
    // GreedyTokenSampler.
    const Call call{dynamic_cast<GreedyTokenSampler&>(sampler).temperature(), options.language,
                    static_cast<std::int64_t>(inputs.cacheLength.value(0))};
    calls.push_back(call);
    if (callback) {
      TranscriptionProgress progress;
      // An answer is recorded only when the callback returns one, so a callback that returns
      // nothing adds no entry.
      if (const auto answer = callback(progress)) callbackAnswers.push_back(*answer);
    }
    // As a decoding does: the inputs are left where the loop stopped.
    inputs.cacheLength.setValue(0, 100);
    // calls already holds this call, so size minus one is its index from 0.
    return script_(calls.size() - 1, call);
  }

  bool multilingual = false;
  std::vector<std::string> detections;  // one per detection; "" fails
  std::size_t detectionCount = 0;
  std::vector<Call> calls;
  std::vector<std::optional<std::string>> prefilledLanguages;
  std::vector<bool> callbackAnswers;

 private:
  Script script_;
  // Each decoder gets its own wrapper built by scriptTokenizer.
  std::shared_ptr<const WhisperTokenizerWrapper> tokenizer_ = scriptTokenizer();
};

// A window's result saying `words` (ids 0 to 6) without timestamps, in the language asked for
// ("en" when none was).
inline DecodingResult spokenWindow(std::vector<TokenId> words,
                                   const std::optional<std::string>& language,
                                   std::optional<DecodingFallback> fallback = std::nullopt) {
  // For words {1, 2} the tokens are [50258, 50359, 50363, 1, 2, 50257]. Each gets its own
  // log-probability map of -0.1. No language token is written, and the language is set only in
  // result.language.
  DecodingResult result;
  result.tokens = {kScriptStart, kScriptTranscribe, kScriptNoTimestamps};
  result.tokens.insert(result.tokens.end(), words.begin(), words.end());
  result.tokens.push_back(kScriptEnd);
  for (const TokenId token : result.tokens) result.tokenLogProbs.push_back({{token, -0.1f}});
  result.language = language.value_or("en");
  result.fallback = std::move(fallback);
  return result;
}

}  // namespace hushscribe::whisper
