// The Whisper model set built small: mel and encoder shapes, the decoder's use of the external
// key/value cache (updates, masks, in-place backings), the prefill table, half precision.
#include "tools/model_builders/whisper_models.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/tools/model_builders/model_test_support.h"

namespace hushscribe::model_builders::testing {
namespace {

using runtime::DataType;
using runtime::Model;
using runtime::MultiArray;

class WhisperModelsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TemporaryFolder;
    // Only the f32 folder gets the full model set, built with a final argument of 3. The other
    // precisions get just a text decoder, built from WeightSupply::random(4).
    writeWhisperModels(folder_->path() / "f32", shape(), Precision::f32, 3);
    for (const char* precision : {"f16", "bf16", "int8"}) {
      writeWhisperTextDecoder(folder_->path() / precision / "TextDecoder.mlmodelc", shape(),
                              parsePrecision(precision), WeightSupply::random(4));
    }
  }
  static void TearDownTestSuite() { delete folder_; }

  static WhisperShape shape() { return WhisperShape::named("test"); }
  static std::unique_ptr<Model> load(const std::string& name,
                                     const std::string& precision = "f32") {
    return Model::load(folder_->path() / precision / name);
  }

  // The audio is fixed, so every call gives the same encoder output; the mel and encoder models
  // are loaded again on each call.
  static MultiArray encoderOutput() {
    MultiArray audio({shape().windowSamples}, DataType::float32);
    for (std::int64_t t = 0; t < audio.count(); ++t) audio.setValue(t, 0.2 * std::sin(0.03 * t));
    // The mel model's output map goes whole into the encoder as its inputs.
    const auto mel = predict(*load("MelSpectrogram.mlmodelc"), {{"audio", audio}});
    return predict(*load("AudioEncoder.mlmodelc"), mel).at("encoder_output_embeds");
  }

  static TemporaryFolder* folder_;
};

TemporaryFolder* WhisperModelsTest::folder_ = nullptr;

// The caller's side of decoding: caches and masks for one step at `index`.
struct DecoderState {
  // The caches are float16 with shape {1, cacheWidth, 1, cacheLength}: one column per cache
  // position. Each mask has one entry per position.
  explicit DecoderState(const WhisperShape& s)
      : keys({1, s.cacheWidth(), 1, s.cacheLength}, DataType::float16),
        values({1, s.cacheWidth(), 1, s.cacheLength}, DataType::float16),
        updateMask({1, s.cacheLength}, DataType::int32),
        paddingMask({1, s.cacheLength}, DataType::float16) {}

  // Both masks are rewritten on every call. At index 2, the update mask is 0,0,1,0,… and the
  // padding mask is 0,0,0,-10000,…, so positions up to and including index stay visible.
  Arrays inputs(int token, std::int64_t index, const MultiArray& encoded) {
    MultiArray ids({1}, DataType::int32), length({1}, DataType::int32);
    ids.setValue(0, token);
    // cache_length is set to the step index, so it counts the positions already filled.
    length.setValue(0, static_cast<double>(index));
    for (std::int64_t p = 0; p < updateMask.count(); ++p) {
      updateMask.setValue(p, p == index ? 1 : 0);
      paddingMask.setValue(p, p <= index ? 0 : -10000);
    }
    return {{"input_ids", ids},
            {"cache_length", length},
            {"key_cache", keys},
            {"value_cache", values},
            {"kv_cache_update_mask", updateMask},
            {"encoder_output_embeds", encoded},
            {"decoder_key_padding_mask", paddingMask}};
  }

  // Writes the step's updates into column `index` of the caches.
  void store(const Arrays& outputs, std::int64_t index) {
    // The outer dimensions are 1, so element e of column index sits at e * columns + index.
    const std::int64_t rows = keys.shape()[1], columns = keys.shape()[3];
    for (std::int64_t e = 0; e < rows; ++e) {
      keys.setValue(e * columns + index, outputs.at("key_cache_updates").value(e));
      values.setValue(e * columns + index, outputs.at("value_cache_updates").value(e));
    }
  }

  MultiArray keys, values, updateMask, paddingMask;
};

// Logits of the third of three tokens decoded one by one through the cache.
MultiArray thirdStepLogits(const Model& decoder, const MultiArray& encoded,
                           std::initializer_list<int> tokens, double hiddenGarbage) {
  const auto s = WhisperShape::named("test");
  DecoderState state(s);
  Arrays outputs;
  std::int64_t index = 0;
  for (int token : tokens) {
    // The garbage is written just before the third step. Columns 0 and 1 keep the updates stored
    // by the first two steps.
    if (index == 2) {
      // Positions from here on are hidden or overwritten by this step's own key and value.
      for (std::int64_t e = 0; e < s.cacheWidth(); ++e) {
        for (std::int64_t p = 2; p < s.cacheLength; ++p) {
          state.keys.setValue(e * s.cacheLength + p, hiddenGarbage);
          state.values.setValue(e * s.cacheLength + p, -hiddenGarbage);
        }
      }
    }
    // outputs is replaced each step, so only the last step's logits are returned.
    outputs = predict(decoder, state.inputs(token, index, encoded));
    // The updates are stored before the next step, because later steps see earlier tokens only
    // through the cache.
    state.store(outputs, index);
    ++index;
  }
  return outputs.at("logits");
}

TEST_F(WhisperModelsTest, MelAndEncoderHaveTheWindowsShapes) {
  const auto s = shape();
  MultiArray audio({s.windowSamples}, DataType::float32);
  // A chirp, sin(0.01 t²), spreads energy over many frequencies.
  for (std::int64_t t = 0; t < audio.count(); ++t) audio.setValue(t, 0.1 * std::sin(0.01 * t * t));
  const auto mel = predict(*load("MelSpectrogram.mlmodelc"), {{"audio", audio}});
  const MultiArray& features = mel.at("melspectrogram_features");
  ASSERT_EQ(features.shape(), (runtime::Shape{1, s.melCount, 1, s.melFrames()}));
  double low = HUGE_VAL, high = -HUGE_VAL;
  for (std::int64_t i = 0; i < features.count(); ++i) {
    low = std::min(low, features.value(i));
    high = std::max(high, features.value(i));
  }
  EXPECT_LE(high - low, 2.0 + 1e-6);  // 80 dB of range, scaled by a quarter
  // A lower bound on the range rules out flat, nearly constant features.
  EXPECT_GT(high - low, 0.5);
  EXPECT_EQ(predict(*load("AudioEncoder.mlmodelc"), mel).at("encoder_output_embeds").shape(),
            (runtime::Shape{1, s.width, 1, s.encoderFrames()}));
}

TEST_F(WhisperModelsTest, DecoderAttendsToTheVisibleCacheOnly) {
  const auto decoder = load("TextDecoder.mlmodelc");
  const MultiArray encoded = encoderOutput();
  // This is the reference run: the three tokens with zeros in the hidden cache positions.
  const MultiArray reference = thirdStepLogits(*decoder, encoded, {5, 9, 11}, 0.0);
  EXPECT_EQ(reference.shape(), (runtime::Shape{1, 1, shape().vocabulary}));
  // Hidden positions and the position being written may hold anything.
  EXPECT_EQ(largestDifference(reference, thirdStepLogits(*decoder, encoded, {5, 9, 11}, 7.0)), 0.0);
  // An earlier token, reached only through the cache, changes the result.
  EXPECT_GT(largestDifference(reference, thirdStepLogits(*decoder, encoded, {6, 9, 11}, 0.0)),
            1e-4);
}

TEST_F(WhisperModelsTest, DecoderWritesCacheUpdatesIntoBackings) {
  const auto s = shape();
  const auto decoder = load("TextDecoder.mlmodelc");
  const MultiArray encoded = encoderOutput();
  DecoderState state(s);
  // The backing arrays match the decoder's per-step update outputs: one float16 column of
  // cacheWidth rows.
  MultiArray keyUpdate({1, s.cacheWidth(), 1, 1}, DataType::float16);
  MultiArray valueUpdate({1, s.cacheWidth(), 1, 1}, DataType::float16);
  runtime::PredictionOptions options;
  options.outputBackings = {{"key_cache_updates", keyUpdate}, {"value_cache_updates", valueUpdate}};
  const Arrays fresh = predict(*decoder, state.inputs(8, 0, encoded));
  // The same inputs are used again: store() was never called, so the caches are unchanged and the
  // masks are rebuilt the same way.
  predict(*decoder, state.inputs(8, 0, encoded), options);
  EXPECT_EQ(largestDifference(keyUpdate, fresh.at("key_cache_updates")), 0.0);
  EXPECT_EQ(largestDifference(valueUpdate, fresh.at("value_cache_updates")), 0.0);
  // The update must differ from a freshly constructed array of its shape.
  EXPECT_GT(largestDifference(keyUpdate, MultiArray(keyUpdate.shape(), DataType::float16)), 0.0);
}

TEST_F(WhisperModelsTest, PrefillGivesTheCacheOfTaskAndLanguage) {
  const auto s = shape();
  const auto prefill = load("TextDecoderContextPrefill.mlmodelc");
  // The task and language ids are passed as one-element int32 arrays.
  const auto run = [&](int task, int language) {
    MultiArray t({1}, DataType::int32), l({1}, DataType::int32);
    t.setValue(0, task);
    l.setValue(0, language);
    return predict(*prefill, {{"task", t}, {"language", l}});
  };
  const Arrays english = run(0, static_cast<int>(s.firstLanguageToken));
  EXPECT_EQ(english.at("key_cache_prefill").shape(),
            (runtime::Shape{1, s.cacheWidth(), 1, s.prefillLength}));
  EXPECT_EQ(english.at("value_cache_prefill").dataType(), DataType::float16);
  const MultiArray& keys = english.at("key_cache_prefill");
  // Changing the language by one must change the prefilled keys.
  EXPECT_GT(largestDifference(
                keys, run(0, static_cast<int>(s.firstLanguageToken) + 1).at("key_cache_prefill")),
            0.0);
  // Changing the task must also change the prefilled keys.
  EXPECT_GT(largestDifference(
                keys, run(1, static_cast<int>(s.firstLanguageToken)).at("key_cache_prefill")),
            0.0);
  // Task 2 and the language id firstLanguageToken + languageCount, the first id past the range,
  // must both raise RuntimeError.
  EXPECT_THROW(run(2, static_cast<int>(s.firstLanguageToken)), runtime::RuntimeError);
  EXPECT_THROW(run(0, static_cast<int>(s.firstLanguageToken + s.languageCount)),
               runtime::RuntimeError);
}

TEST_F(WhisperModelsTest, ReducedPrecisionDecoderStaysCloseToSinglePrecision) {
  const MultiArray encoded = encoderOutput();
  // This writes an f32 decoder from the same WeightSupply::random(4) as the reduced decoders. The
  // setup's f32 folder was built from 3, so it cannot serve as the reference here.
  writeWhisperTextDecoder(folder_->path() / "f32-seed4" / "TextDecoder.mlmodelc", shape(),
                          Precision::f32, WeightSupply::random(4));
  const auto logits = [&](const std::string& precision) {
    // Each call starts from a new state: the caches as constructed, step 0, token 7.
    DecoderState state(shape());
    return predict(*load("TextDecoder.mlmodelc", precision), state.inputs(7, 0, encoded))
        .at("logits");
  };
  const MultiArray single = logits("f32-seed4");
  // These tolerances apply to the raw logits, not relative to their size.
  const std::pair<const char*, double> tolerances[] = {
      {"f16", 0.03}, {"bf16", 0.15}, {"int8", 0.3}};
  for (const auto& [precision, tolerance] : tolerances) {
    EXPECT_LT(largestDifference(single, logits(precision)), tolerance) << precision;
  }
}

}  // namespace
}  // namespace hushscribe::model_builders::testing
