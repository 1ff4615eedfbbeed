// The text decoder over scripted decoder models: the scores of step i are written down by the
// test, so prompt forcing, the prefill, the cache writes and the result can be checked exactly.
#include "engines/whisper/text_decoder.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engines/whisper/token_sampler.h"
#include "engines/whisper/whisper_error.h"
#include "tests/engines/whisper/scripted_vocabulary.h"
#include "tests/support/temporary_folder.h"
#include "tools/model_builders/whisper_scripted_models.h"

namespace hushscribe::whisper {
namespace {

using namespace scripted;
using model_builders::ScriptedDecoderShape;
using runtime::MultiArray;

// Only the cache length is set; the scripted decoder's other dimensions keep their defaults.
const ScriptedDecoderShape kShape{.cacheLength = 256};

// Scores for each step: the scripted token scores 10, every other 0; unscripted steps end.
std::vector<float> scriptTable(const std::map<std::int64_t, TokenId>& script,
                               TokenId otherwise = kEnd) {
  // One row of kVocabulary scores per step, for every step up to the cache length.
  std::vector<float> table(static_cast<std::size_t>(kShape.cacheLength * kVocabulary), 0.0f);
  for (std::int64_t step = 0; step < kShape.cacheLength; ++step) {
    const auto found = script.find(step);
    const TokenId token = found == script.end() ? otherwise : found->second;
    // Exactly one token per row scores 10. For example, with script {3: 1}, index 3 × kVocabulary
    // + 1 is set, and every unscripted row marks the otherwise token, kEnd by default.
    table[static_cast<std::size_t>(step * kVocabulary + token)] = 10.0f;
  }
  return table;
}

class TextDecoderTest : public ::testing::Test {
 protected:
  // A decoder of the script, with the prefill model when `prefillLength` is given.
  TextDecoder& decoderOf(const std::vector<float>& table,
                         std::optional<std::int64_t> prefillLength = std::nullopt,
                         bool withCacheUpdates = true, bool withLanguages = true) {
    // Each call rewrites the decoder model at the same path and reloads it into the fixture's
    // single decoder.
    const auto location = folder / "TextDecoder.mlmodelc";
    model_builders::writeScriptedWhisperDecoder(location, kShape, table, withCacheUpdates);
    decoder.loadModel(location, runtime::ComputeUnits::cpuOnly, false);
    if (prefillLength) {
      const auto prefill = folder / "TextDecoderContextPrefill.mlmodelc";
      model_builders::writeScriptedWhisperPrefill(prefill, kShape, *prefillLength);
      // makePrefillData attaches the prefill holder to the decoder; the scripted prefill model is
      // then loaded into it.
      decoder.makePrefillData().loadModel(prefill, runtime::ComputeUnits::cpuOnly, false);
    }
    // Without languages, the tokenizer has no language tokens, which the unknown-language test
    // relies on.
    decoder.setTokenizer(scripted::tokenizer(withLanguages));
    decoder.setModelMultilingual(true);
    return decoder;
  }

  // Timestamps are off and the log-probability and compression-ratio checks are cleared. The
  // first-token threshold keeps its default, which the fallback test relies on.
  static DecodingOptions options(std::optional<std::string> language = "en") {
    DecodingOptions chosen;
    chosen.language = std::move(language);
    chosen.withoutTimestamps = true;
    chosen.logProbThreshold.reset();
    chosen.compressionRatioThreshold.reset();
    return chosen;
  }

  // The inputs are kept in the fixture so tests can read the caches and masks after decoding. A
  // greedy sampler ending at kEnd is used unless the test passes one.
  DecodingResult decode(const DecodingOptions& chosen, GreedyTokenSampler* sampler = nullptr) {
    inputs.emplace(decoder.makeDecoderInputs({kStart}));
    decoder.applyPromptPrefill(*inputs, chosen);
    GreedyTokenSampler greedy(0, kEnd, chosen);
    return decoder.decodeWindow(encoderOutput, *inputs, sampler ? *sampler : greedy, chosen);
  }

  // The key (value) cache's first row over positions 0 ..< count.
  static std::vector<double> cacheRow(const MultiArray& cache, std::int64_t count) {
    std::vector<double> row;
    for (std::int64_t position = 0; position < count; ++position) {
      // value(position) reads the flat storage, so positions 0 to count − 1 are the first row.
      row.push_back(cache.value(position));
    }
    return row;
  }

  hushscribe::testing::TemporaryFolder folder;
  TextDecoder decoder;
  std::optional<DecodingInputs> inputs;
  MultiArray encoderOutput{{1, kShape.width, 1, kShape.frames}, runtime::DataType::float32};
};

// The prompt has four tokens. Steps 3 and 4 predict 1 and 2, and step 5 is unscripted, so it
// predicts kEnd. That makes 6 loops, and the 5 cache writes are for steps 0 to 4.
TEST_F(TextDecoderTest, ForcesThePromptThenKeepsWhatTheModelPredicts) {
  // Steps 0 to 2 predict tokens that the prompt overrides.
  decoderOf(scriptTable({{0, 5}, {1, 6}, {2, 7}, {3, 1}, {4, 2}}));
  const auto result = decode(options());

  EXPECT_EQ(result.tokens,
            (std::vector<TokenId>{kStart, kEnglish, kTranscribe, kNoTimestamps, 1, 2, kEnd}));
  EXPECT_EQ(result.text,
            "<|startoftranscript|><|en|><|transcribe|><|notimestamps|>bc<|endoftext|>");
  ASSERT_EQ(result.tokenLogProbs.size(), result.tokens.size());
  EXPECT_EQ(result.tokenLogProbs[0], (std::map<TokenId, float>{{kStart, 0.0f}}));
  EXPECT_LT(result.tokenLogProbs[4].at(1), 0.0f);
  EXPECT_EQ(result.language, "en");
  EXPECT_EQ(result.languageProbs, (std::map<std::string, float>{{"en", 0.0f}}));
  EXPECT_FALSE(result.fallback.has_value());
  ASSERT_TRUE(result.timings);
  EXPECT_EQ(result.timings->totalDecodingLoops, 6);
  EXPECT_EQ(result.timings->totalKVUpdateRuns, 5);
  // Each step's column holds the token it fed (keys) and its own index (values).
  EXPECT_EQ(cacheRow(inputs->keyCache, 6),
            (std::vector<double>{kStart, kEnglish, kTranscribe, kNoTimestamps, 1, 2}));
  // The update mask marks position 5, the last step run. Padding −10000 begins at 6, the first
  // position not yet written.
  EXPECT_EQ(cacheRow(inputs->valueCache, 6), (std::vector<double>{0, 1, 2, 3, 4, 5}));
  // Index cacheLength is the first column of the second row, so step 0's key reached more than the
  // first row.
  EXPECT_EQ(inputs->keyCache.value(kShape.cacheLength), kStart) << "the second cache row";
  EXPECT_EQ(inputs->keyCache.value(6), 0) << "no column past the last step";
  EXPECT_EQ(cacheRow(inputs->kvCacheUpdateMask, 7), (std::vector<double>{0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(cacheRow(inputs->decoderKeyPaddingMask, 7),
            (std::vector<double>{0, 0, 0, 0, 0, 0, -10000}));
}

// A prefill of length 3 for German translation covers positions 0 to 2, so the loop starts at step
// 3. It feeds kNoTimestamps there, which predicts 4, and step 4 is unscripted and ends.
TEST_F(TextDecoderTest, APrefilledPromptStartsTheLoopAfterThePrefill) {
  decoderOf(scriptTable({{3, 4}}), 3);
  auto chosen = options("de");
  chosen.task = DecodingTask::translate;
  const auto result = decode(chosen);

  EXPECT_EQ(inputs->initialPrompt,
            (std::vector<TokenId>{kStart, kGerman, kTranslate, kNoTimestamps}));
  EXPECT_EQ(result.tokens,
            (std::vector<TokenId>{kStart, kGerman, kTranslate, kNoTimestamps, 4, kEnd}));
  EXPECT_EQ(result.timings->totalDecodingLoops, 2) << "steps 3 and 4";
  // The prefill's keys hold the language token, its values the task (1: translate).
  EXPECT_EQ(cacheRow(inputs->keyCache, 5),
            (std::vector<double>{kGerman, kGerman, kGerman, kNoTimestamps, 4}));
  EXPECT_EQ(cacheRow(inputs->valueCache, 3), (std::vector<double>{1, 1, 1}));

  // Resetting to the prefill length 3 puts the update mask at position 3, pads from position 4 on,
  // and keeps the prefill's cache columns.
  inputs->reset(3, 224);
  EXPECT_EQ(inputs->cacheLength.value(0), 3);
  EXPECT_EQ(cacheRow(inputs->kvCacheUpdateMask, 6), (std::vector<double>{0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(cacheRow(inputs->decoderKeyPaddingMask, 6),
            (std::vector<double>{0, 0, 0, 0, -10000, -10000}));
  EXPECT_EQ(inputs->keyCache.value(1), kGerman) << "the prefill survives a reset";
}

// With timestamps allowed, step 2 predicts a timestamp that becomes the token at position 3, and
// step 3 feeds it in.
TEST_F(TextDecoderTest, APredictedTimestampReplacesThePromptsLast) {
  decoderOf(scriptTable({{0, 5}, {1, 6}, {2, kTime0 + 5}, {3, 1}}));
  auto chosen = options();
  chosen.withoutTimestamps = false;
  const auto result = decode(chosen);
  EXPECT_EQ(result.tokens,
            (std::vector<TokenId>{kStart, kEnglish, kTranscribe, kTime0 + 5, 1, kEnd}));
  EXPECT_EQ(inputs->keyCache.value(3), kTime0 + 5) << "the replacement was fed";
}

// Every step predicts token 1 and never the end, so only the sample length stops the loop. 224 and
// 500 both give 220 loops, and kEnd is appended to finish each result.
TEST_F(TextDecoderTest, SampleLengthCapsTheSteps) {
  decoderOf(scriptTable({}, 1), 3);
  for (const auto& [sampleLength, loops] : std::map<int, double>{{6, 3}, {224, 220}, {500, 220}}) {
    auto chosen = options();
    chosen.sampleLength = sampleLength;
    const auto result = decode(chosen);
    EXPECT_EQ(result.timings->totalDecodingLoops, loops) << "sampleLength " << sampleLength;
    EXPECT_EQ(result.tokens.back(), kEnd) << "finalized";
    EXPECT_LE(result.tokens.size(), 224u);
  }
}

// The prompt is forced and the loop's first sampled step is too uncertain, so decoding stops after
// one loop with a fallback. Only the prompt and kEnd remain.
TEST_F(TextDecoderTest, ALowFirstTokenAsksForFallback) {
  // The first sampled step (the first of the loop) spreads its scores over ten tokens: ln(1/10).
  std::vector<float> table = scriptTable({{1, 6}, {2, 7}, {3, 1}});
  for (TokenId token = 0; token < 10; ++token) table[static_cast<std::size_t>(token)] = 10.0f;
  decoderOf(table);
  auto chosen = options();
  const auto result = decode(chosen);
  EXPECT_EQ(result.fallback, (DecodingFallback{true, "firstTokenLogProbThreshold"}));
  EXPECT_EQ(result.tokens.size(), 5u) << "the prompt and the end";
  EXPECT_EQ(result.timings->totalDecodingLoops, 1);
}

// Language detection reads the scores of the start-of-transcript step, row 0. Token 1 wins overall
// but is no language, so among languages Javanese at 5 beats German at 4.
TEST_F(TextDecoderTest, DetectsTheLanguageFromTheStartOfTranscript) {
  // "b" scores highest but is no language; "<|jw|>" is the likeliest language.
  std::vector<float> table = scriptTable({{0, 1}});
  table[kJavanese] = 5.0f;
  table[kGerman] = 4.0f;
  decoderOf(table);
  auto fresh = decoder.makeDecoderInputs({kStart});
  GreedyTokenSampler sampler(0, kEnd, {});
  const auto detected = decoder.detectLanguage(encoderOutput, fresh, sampler, {}, 0);
  EXPECT_EQ(detected.language, "jw");
  ASSERT_EQ(detected.languageProbs.size(), 1u);
  EXPECT_LT(detected.languageProbs.at("jw"), 0.0f);
  // The inputs are only read: the fresh cache and masks keep their initial values.
  EXPECT_EQ(fresh.kvCacheUpdateMask.value(0), 1) << "the masks are left as they were";
  EXPECT_EQ(fresh.keyCache.value(0), 0) << "and so is the cache";
}

// The tokenizer has no language tokens, so nothing can be detected and the result is "en".
TEST_F(TextDecoderTest, ALanguageTheModelsDoNotKnowBecomesEnglish) {
  decoderOf(scriptTable({{0, 1}}), std::nullopt, true, false);
  auto fresh = decoder.makeDecoderInputs({kStart});
  GreedyTokenSampler sampler(0, kEnd, {});
  EXPECT_EQ(decoder.detectLanguage(encoderOutput, fresh, sampler, {}, 0).language, "en");
}

// A scripted decoder without the key_cache_updates output is rejected as decodingFailed, and the
// message names the missing output.
TEST_F(TextDecoderTest, AModelWithoutCacheUpdatesIsATypedError) {
  decoderOf(scriptTable({{3, 1}}), std::nullopt, false);
  try {
    decode(options());
    FAIL() << "decoded without cache updates";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.errorCase(), WhisperError::Case::decodingFailed);
    EXPECT_NE(error.message().find("key_cache_updates"), std::string::npos);
  }
}

// No model is loaded on the decoder. Each call is expected to fail with the case and message of
// the first thing it lacks, and predictLogits reports no logits instead of throwing.
TEST_F(TextDecoderTest, WithoutModelOrTokenizerTheOperationsSaySo) {
  const auto expectFailure = [](auto&& call, WhisperError::Case errorCase, const char* message) {
    try {
      call();
      ADD_FAILURE() << "no error for " << message;
    } catch (const WhisperError& error) {
      EXPECT_EQ(error, WhisperError(errorCase, message));
    }
  };
  expectFailure([&] { decoder.makeDecoderInputs({kStart}); },
                WhisperError::Case::prepareDecoderInputsFailed,
                "Unable to determine kvCacheEmbedDim");
  DecodingInputs fresh({kStart}, 8, 16, 6);
  expectFailure([&] { decoder.applyPromptPrefill(fresh, options()); },
                WhisperError::Case::tokenizerUnavailable, "Tokenizer is unavailable");
  // With a tokenizer set, what detectLanguage lacks next is the model, so it fails on the model
  // instead.
  decoder.setTokenizer(scripted::tokenizer());
  GreedyTokenSampler sampler(0, kEnd, {});
  expectFailure([&] { decoder.detectLanguage(encoderOutput, fresh, sampler, {}, 0); },
                WhisperError::Case::modelsUnavailable, "Failed to read logits size from model");
  EXPECT_FALSE(decoder.predictLogits(fresh, encoderOutput).logits.has_value());
}

}  // namespace
}  // namespace hushscribe::whisper
