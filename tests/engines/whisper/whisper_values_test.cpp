// The engine's value records and tables: variants, languages, special tokens, decoding options,
// timings, the model support table and the progress counter.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "engines/whisper/decoding_options.h"
#include "engines/whisper/model_support.h"
#include "engines/whisper/model_variant.h"
#include "engines/whisper/progress_counter.h"
#include "engines/whisper/transcription_timings.h"
#include "engines/whisper/whisper_languages.h"
#include "engines/whisper/whisper_logging.h"
#include "engines/whisper/whisper_tokenizer_wrapper.h"
#include "tests/engines/whisper/map_tokenizer.h"
#include "tests/support/log_capture.h"

namespace hushscribe::whisper {
namespace {

// The vocabulary size picks the family and the encoder width the size. 51864 gives the
// English-only sizes and 51865 the multilingual ones, while 51866 always gives largev3, even at
// width 7. A width outside a family's list falls back to its base: 51864 x 1280 gives baseEn, not
// a large English variant, and 51865 x 1536 gives base.
TEST(ModelVariantTest, DetectsTheSizeFromVocabularyAndEncoderWidth) {
  struct Case {
    std::int64_t vocabulary;
    std::int64_t width;
    ModelVariant expected;
  };
  const Case cases[] = {
      {51864, 384, ModelVariant::tinyEn},  {51864, 512, ModelVariant::baseEn},
      {51864, 768, ModelVariant::smallEn}, {51864, 1024, ModelVariant::mediumEn},
      {51864, 640, ModelVariant::baseEn},  {51864, 1280, ModelVariant::baseEn},
      {51864, 100, ModelVariant::baseEn},  {51865, 384, ModelVariant::tiny},
      {51865, 512, ModelVariant::base},    {51865, 768, ModelVariant::small},
      {51865, 1024, ModelVariant::medium}, {51865, 1280, ModelVariant::largev2},
      {51865, 400, ModelVariant::base},    {51865, 256, ModelVariant::base},
      {51865, 1536, ModelVariant::base},   {51866, 1280, ModelVariant::largev3},
      {51866, 384, ModelVariant::largev3}, {51866, 7, ModelVariant::largev3},
  };
  // The streamed vocabulary and width name the failing case, which the loop's single expectation
  // line cannot.
  for (const auto& c : cases) {
    EXPECT_EQ(detectModelVariant(c.vocabulary, c.width), c.expected)
        << c.vocabulary << " x " << c.width;
  }
}

// 512, the vocabulary of the test model shape, matches no known size, so the variant falls back to
// base and an error message explains it.
TEST(ModelVariantTest, AnUnknownVocabularyIsTakenForBaseAndLoggedAsAnError) {
  // The level must reach error before the call or the message is not written; it is set back to
  // none before the check so later tests stay quiet.
  Logging::setLogLevel(Logging::LogLevel::error);
  testing::LogCapture log({"Sotterra"});
  EXPECT_EQ(detectModelVariant(512, 64), ModelVariant::base);
  Logging::setLogLevel(Logging::LogLevel::none);
  EXPECT_TRUE(log.containsAt(spdlog::level::err,
                             "Unrecognized vocabulary size: 512, defaulting to base variant"));
}

// Only 51864 counts as monolingual; every other value, the unknown 512 included, is treated as
// multilingual.
TEST(ModelVariantTest, OnlyTheEnglishVocabularyIsMonolingual) {
  EXPECT_FALSE(isMultilingualVocabulary(51864));
  EXPECT_TRUE(isMultilingualVocabulary(51865));
  EXPECT_TRUE(isMultilingualVocabulary(51866));
  EXPECT_TRUE(isMultilingualVocabulary(512));
}

// tokenizerRepository puts "openai/whisper-" before the size's description in all three cases,
// e.g. mediumEn gives "openai/whisper-medium.en".
TEST(ModelVariantTest, DescriptionsNameTheSizeAndTheTokenizerRepository) {
  EXPECT_EQ(description(ModelVariant::tinyEn), "tiny.en");
  EXPECT_EQ(description(ModelVariant::largev2), "large-v2");
  EXPECT_EQ(tokenizerRepository(ModelVariant::mediumEn), "openai/whisper-medium.en");
  EXPECT_EQ(tokenizerRepository(ModelVariant::largev3), "openai/whisper-large-v3");
  EXPECT_EQ(tokenizerRepository(ModelVariant::large), "openai/whisper-large");
}

// Several names share one code, castilian with es and mandarin with zh, so 112 names give 100
// distinct codes. The code set also holds codes longer than two letters, such as "haw" and "yue".
TEST(WhisperLanguagesTest, MapsOneHundredTwelveNamesToOneHundredCodes) {
  EXPECT_EQ(whisperLanguages().size(), 112u);
  EXPECT_EQ(whisperLanguageCodes().size(), 100u);
  EXPECT_EQ(whisperLanguages().at("castilian"), "es");
  EXPECT_EQ(whisperLanguages().at("mandarin"), "zh");
  EXPECT_EQ(whisperLanguages().at("haitian creole"), "ht");
  EXPECT_EQ(whisperLanguages().at("cantonese"), "yue");
  EXPECT_TRUE(whisperLanguageCodes().contains("haw"));
  EXPECT_TRUE(whisperLanguageCodes().contains("jw"));
}

// lookUp takes the ids for the texts this tokenizer knows and fixed ids for translate, no-speech,
// no-timestamps and start-of-previous, which it lacks. specialTokenBegin equals the end-of-text
// id, 3 here.
TEST(SpecialTokensTest, TakesTheTokenizersIdsAndTheFixedOnesForUnknownTexts) {
  const MapTokenizer tokenizer({{3, "<|endoftext|>"},
                                {4, "<|startoftranscript|>"},
                                {5, "<|en|>"},
                                {6, "<|transcribe|>"},
                                {7, "<|0.00|>"},
                                {8, " "}});
  const auto tokens = SpecialTokens::lookUp(tokenizer);
  EXPECT_EQ(tokens.endToken, 3);
  EXPECT_EQ(tokens.specialTokenBegin, 3);
  EXPECT_EQ(tokens.startOfTranscriptToken, 4);
  EXPECT_EQ(tokens.englishToken, 5);
  EXPECT_EQ(tokens.transcribeToken, 6);
  EXPECT_EQ(tokens.timeTokenBegin, 7);
  EXPECT_EQ(tokens.whitespaceToken, 8);
  EXPECT_EQ(tokens.translateToken, 50358);
  EXPECT_EQ(tokens.noSpeechToken, 50362);
  EXPECT_EQ(tokens.noTimestampsToken, 50363);
  EXPECT_EQ(tokens.startOfPreviousToken, 50361);
}

// Only texts of the form "<|code|>" with a known code are language tokens: 13 "<|xx|>" is left
// out, and so is 14 "en", which lacks the markers.
TEST(WhisperTokenizerWrapperTest, KnowsTheLanguageTokensTheTokenizerHas) {
  auto tokenizer = std::make_shared<MapTokenizer>(std::map<TokenId, std::string>{
      {10, "<|en|>"}, {11, "<|de|>"}, {12, "<|yue|>"}, {13, "<|xx|>"}, {14, "en"}, {15, "hi"}});
  const WhisperTokenizerWrapper wrapper(tokenizer, "/somewhere");
  EXPECT_EQ(wrapper.allLanguageTokens(), (std::set<TokenId>{10, 11, 12}));
  EXPECT_EQ(wrapper.specialTokens().englishToken, 10);
  EXPECT_EQ(wrapper.tokenizerFolder(), "/somewhere");
  EXPECT_EQ(wrapper.convertTokenToId("hi"), 15);
  EXPECT_EQ(wrapper.convertIdToToken(11), "<|de|>");
  // An unknown id yields nullopt instead of throwing.
  EXPECT_EQ(wrapper.convertIdToToken(99), std::nullopt);
  const std::vector<TokenId> ids{14, 15};
  // Token texts are joined with no separator: "en" and "hi" give "enhi".
  EXPECT_EQ(wrapper.decode(ids), "enhi");
}

// The defaults equal make({}), so make leaves a default record unchanged, and detectLanguage stays
// false while the prefill prompt is on.
TEST(DecodingOptionsTest, DefaultsAreThoseOfAnUnchosenTranscription) {
  const DecodingOptions options;
  EXPECT_EQ(options.task, DecodingTask::transcribe);
  EXPECT_EQ(options.language, std::nullopt);
  EXPECT_EQ(options.temperature, 0.0f);
  EXPECT_EQ(options.temperatureIncrementOnFallback, 0.2f);
  EXPECT_EQ(options.temperatureFallbackCount, 5);
  EXPECT_EQ(options.sampleLength, 224);
  EXPECT_EQ(options.topK, 5);
  EXPECT_TRUE(options.usePrefillPrompt);
  EXPECT_TRUE(options.usePrefillCache);
  EXPECT_FALSE(options.detectLanguage);
  EXPECT_EQ(options.windowClipTime, 1.0f);
  EXPECT_EQ(options.compressionRatioThreshold, 2.4f);
  EXPECT_EQ(options.logProbThreshold, -1.0f);
  EXPECT_EQ(options.firstTokenLogProbThreshold, -1.5f);
  EXPECT_EQ(options.noSpeechThreshold, 0.6f);
  EXPECT_EQ(options.concurrentWorkerCount, 16);
  EXPECT_EQ(options.chunkingStrategy, std::nullopt);
  EXPECT_EQ(options, DecodingOptions::make({}));
}

// With no language-detection argument, make sets detectLanguage to true when the prefill prompt is
// off. An explicit false as the second argument overrides that, and the third and fourth arguments
// replace supressTokens and the worker count.
TEST(DecodingOptionsTest, MakeFillsTheOpenValues) {
  const auto withoutPrompt = DecodingOptions::make({.usePrefillPrompt = false});
  EXPECT_TRUE(withoutPrompt.detectLanguage);

  const auto chosen = DecodingOptions::make({.usePrefillPrompt = false, .supressTokens = {1}},
                                            false, std::vector<TokenId>{7, 8}, 2);
  EXPECT_FALSE(chosen.detectLanguage);
  EXPECT_EQ(chosen.supressTokens, (std::vector<TokenId>{7, 8}));
  EXPECT_EQ(chosen.concurrentWorkerCount, 2);

  // When those arguments are omitted, supressTokens is emptied and the worker count goes back to
  // 16, even though the input set {1} and 3.
  const auto reset = DecodingOptions::make({.supressTokens = {1}, .concurrentWorkerCount = 3});
  EXPECT_TRUE(reset.supressTokens.empty());
  EXPECT_EQ(reset.concurrentWorkerCount, 16);
}

// Fields are written under their own names, and the task and chunking strategy as lower-case
// strings.
TEST(DecodingOptionsTest, JsonUsesTheFieldNamesAndRoundTrips) {
  const DecodingOptions options{.task = DecodingTask::translate,
                                .language = "de",
                                .temperature = 0.4f,
                                .withoutTimestamps = true,
                                .maxWindowSeek = 3,
                                .clipTimestamps = {1.5f, 3.0f},
                                .promptTokens = std::vector<TokenId>{1, 2},
                                .supressTokens = {9},
                                .compressionRatioThreshold = std::nullopt,
                                .chunkingStrategy = ChunkingStrategy::vad};
  const nlohmann::json json = options;
  EXPECT_EQ(json.at("task"), "translate");
  EXPECT_EQ(json.at("language"), "de");
  EXPECT_EQ(json.at("maxWindowSeek"), 3);
  EXPECT_EQ(json.at("supressTokens"), nlohmann::json::array({9}));
  EXPECT_EQ(json.at("chunkingStrategy"), "vad");
  EXPECT_EQ(json.at("withoutTimestamps"), true);
  // An optional field holding nullopt is left out of the JSON rather than written as null, and a
  // missing key reads back as nullopt, so the round trip below can hold.
  EXPECT_FALSE(json.contains("compressionRatioThreshold"));
  EXPECT_FALSE(json.contains("prefixTokens"));
  EXPECT_EQ(json.size(), 25u);  // 28 fields; maxInitialTimestamp, prefixTokens and the ratio absent

  // The round trip must give back equal options, both for this filled record and for the defaults.
  EXPECT_EQ(json.get<DecodingOptions>(), options);
  EXPECT_EQ(nlohmann::json(DecodingOptions{}).get<DecodingOptions>(), DecodingOptions{});
}

// An unknown task or chunking string, or a number given as text, throws a json exception instead
// of falling back to a default.
TEST(DecodingOptionsTest, RefusesAnUnknownTaskOrChunkingStrategy) {
  EXPECT_THROW(nlohmann::json({{"task", "summarize"}}).get<DecodingOptions>(),
               nlohmann::json::exception);
  EXPECT_THROW(nlohmann::json({{"chunkingStrategy", "fixed"}}).get<DecodingOptions>(),
               nlohmann::json::exception);
  EXPECT_THROW(nlohmann::json({{"topK", "five"}}).get<DecodingOptions>(),
               nlohmann::json::exception);
}

// Unset moments start at the largest double, durations at zero, and the audio length at one
// millisecond. The static_assert pins the record to 34 doubles, so adding a field or changing a
// field's type breaks the build here.
TEST(TranscriptionTimingsTest, StartsWithNoTimesAndAMillisecondOfAudio) {
  const TranscriptionTimings timings;
  EXPECT_EQ(timings.pipelineStart, std::numeric_limits<double>::max());
  EXPECT_EQ(timings.firstTokenTime, std::numeric_limits<double>::max());
  EXPECT_EQ(timings.inputAudioSeconds, 0.001);
  EXPECT_EQ(timings.modelLoading, 0);
  EXPECT_EQ(timings.fullPipeline, 0);
  static_assert(sizeof(TranscriptionTimings) == 34 * sizeof(double));
}

// knownModels is the union of the entries' supported lists in first-seen order: small, base, tiny.
// An entry's disabled list holds the known models it does not support, here tiny for the first
// entry. defaultSupport supports every known model, and its default here is base.
TEST(ModelSupportTest, ReadsTheRepositoryTableAndWorksOutWhatItDoesNotSay) {
  const auto config = nlohmann::json::parse(R"({
    "name": "sotterra-coreml", "version": "0.3",
    "device_support": [
      {"chips": "A", "identifiers": ["x86_64", "i686"],
       "models": {"default": "openai_whisper-small", "supported": ["openai_whisper-small", "openai_whisper-base"]}},
      {"identifiers": ["aarch64"],
       "models": {"default": "openai_whisper-tiny", "supported": ["openai_whisper-tiny", "openai_whisper-base"]}}
    ]})")
                          .get<ModelSupportConfig>();
  EXPECT_EQ(config.repoName, "sotterra-coreml");
  EXPECT_EQ(config.repoVersion, "0.3");
  EXPECT_EQ(config.deviceSupports[0].chips, "A");
  EXPECT_EQ(config.deviceSupports[1].chips, std::nullopt);
  EXPECT_EQ(config.knownModels,
            (std::vector<std::string>{"openai_whisper-small", "openai_whisper-base",
                                      "openai_whisper-tiny"}));
  EXPECT_EQ(config.deviceSupports[0].models.disabled,
            std::vector<std::string>{"openai_whisper-tiny"});
  EXPECT_EQ(config.defaultSupport.models.defaultModel, "openai_whisper-base");
  EXPECT_EQ(config.defaultSupport.models.supported, config.knownModels);

  // "i686-pc" takes the first entry through "i686", so the identifier need not match exactly.
  // "riscv64" matches no entry and gets the default support.
  EXPECT_EQ(modelSupport("x86_64", config).defaultModel, "openai_whisper-small");
  EXPECT_EQ(modelSupport("i686-pc", config).defaultModel, "openai_whisper-small");
  EXPECT_EQ(modelSupport("aarch64", config).defaultModel, "openai_whisper-tiny");
  EXPECT_EQ(modelSupport("riscv64", config).defaultModel, "openai_whisper-base");

  // A table without device_support is refused with a json exception.
  EXPECT_THROW(nlohmann::json::parse(R"({"name": "x"})").get<ModelSupportConfig>(),
               nlohmann::json::exception);
}

// The built-in table must give the running machine a non-empty supported list that contains its
// default model.
TEST(ModelSupportTest, TheBuiltInTableServesThisMachine) {
  const auto fallback = ModelSupportConfig::fallback();
  EXPECT_EQ(fallback.repoName, "sotterra-coreml-fallback");
  const auto support = modelSupport(currentDeviceIdentifier(), fallback);
  EXPECT_FALSE(support.supported.empty());
  EXPECT_NE(std::find(support.supported.begin(), support.supported.end(), support.defaultModel),
            support.supported.end());
}

// The parent has 4 units with 1 done, and the child stands for 2 of them. With the child at 0/10
// the fraction is 1/4 = 0.25. At 5/10 the child adds 0.5 x 2 = 1 unit, giving 2/4 = 0.5. With the
// child finished and the parent's own count set to 4, the result is 1.0, not the 6/4 that adding
// the child's two units would give.
TEST(ProgressCounterTest, ChildrenCompleteTheirShareOfTheParent) {
  ProgressCounter parent;
  // A counter without a total reports 0.
  EXPECT_EQ(parent.fractionCompleted(), 0);
  parent.setTotalUnitCount(4);
  parent.setCompletedUnitCount(1);
  auto child = std::make_shared<ProgressCounter>();
  child->setTotalUnitCount(10);
  parent.addChild(child, 2);
  EXPECT_DOUBLE_EQ(parent.fractionCompleted(), 0.25);
  child->setCompletedUnitCount(5);
  EXPECT_DOUBLE_EQ(parent.fractionCompleted(), 0.5);
  child->setCompletedUnitCount(10);
  parent.setCompletedUnitCount(4);
  EXPECT_DOUBLE_EQ(parent.fractionCompleted(), 1.0);
}

}  // namespace
}  // namespace hushscribe::whisper
