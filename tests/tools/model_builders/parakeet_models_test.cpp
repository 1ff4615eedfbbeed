// The Parakeet model set built small: what each model takes and gives, that the encoder's valid
// frames ignore the padding, that the decoder hands its state over in place, the decision head,
// and that half-precision weights stay close to single precision.
#include "tools/model_builders/parakeet_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "tests/tools/model_builders/model_test_support.h"

namespace hushscribe::model_builders::testing {
namespace {

using runtime::DataType;
using runtime::Model;
using runtime::MultiArray;

// All four precision folders are built from the same shape and the same final argument 7, so their
// outputs can be compared on identical inputs.
class ParakeetModelsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, so one folder outlives every test in the suite; it is created here and deleted only
    // in TearDownTestSuite.
    folder_ = new TemporaryFolder;
    for (const char* precision : {"f32", "f16", "bf16", "int8"}) {
      // Each subfolder is named by the precision string, which is the name load() later uses to
      // find it.
      writeParakeetModels(folder_->path() / precision, shape(), parsePrecision(precision), 7);
    }
  }
  static void TearDownTestSuite() { delete folder_; }

  static ParakeetShape shape() { return ParakeetShape::test(); }
  static std::unique_ptr<Model> load(const std::string& name,
                                     const std::string& precision = "f32") {
    // The path is folder/precision/name, so callers pass the model's folder name and, optionally,
    // a precision subfolder.
    return Model::load(folder_->path() / precision / name);
  }

  // 1.25 s of a tone with a little noise, then silence up to the window.
  static Arrays audio(std::int64_t valid) {
    MultiArray samples({1, shape().windowSamples}, DataType::float32);
    auto* data = static_cast<float*>(samples.dataPointer());
    for (std::int64_t t = 0; t < valid; ++t) {
      // The noise term (t * 7919) % 101 - 50 lies in -50..50, so it adds at most ±0.01; with the
      // tone's 0.3 amplitude every valid sample stays within ±0.31.
      data[t] = 0.3f * std::sin(0.05f * static_cast<float>(t)) +
                0.01f * static_cast<float>((t * 7919) % 101 - 50) / 50.0f;
    }
    MultiArray length({1}, DataType::int32);
    // The valid length goes in as int32 beside the full-window buffer; the models read only this
    // many samples as real audio.
    length.setValue(0, static_cast<double>(valid));
    return {{"audio_signal", samples}, {"audio_length", length}};
  }

  static TemporaryFolder* folder_;
};

TemporaryFolder* ParakeetModelsTest::folder_ = nullptr;

TEST_F(ParakeetModelsTest, PreprocessorAndEncoderGiveFramesAndTheirLengths) {
  const auto s = shape();
  const auto features = predict(*load("Preprocessor.mlmodelc"), audio(20000));
  const MultiArray& mel = features.at("mel");
  ASSERT_EQ(mel.shape(), (runtime::Shape{1, s.melCount, s.melFrames()}));
  // With a hop of 160 samples plus one frame, 20000 samples give 125 + 1 = 126 mel frames, the 126
  // that the encoder check below starts from.
  const std::int64_t melLength = 20000 / 160 + 1;
  EXPECT_EQ(features.at("mel_length").value(0), melLength);
  // Each valid channel is normalised; frames past the length are silent.
  for (std::int64_t c = 0; c < s.melCount; c += 7) {
    double sum = 0, squares = 0;
    for (std::int64_t t = 0; t < melLength; ++t) {
      const double v = mel.value(c * s.melFrames() + t);
      sum += v;
      squares += v * v;
    }
    EXPECT_NEAR(sum / melLength, 0.0, 1e-4);
    // The divisor is melLength - 1, so this checks the sample variance of the valid frames.
    EXPECT_NEAR(squares / (melLength - 1), 1.0, 1e-2);
    // This is an exact check: the first frame past the valid length must be zero, not merely
    // small.
    EXPECT_EQ(mel.value(c * s.melFrames() + melLength), 0.0);
  }
  // The preprocessor's whole output map, mel together with mel_length, is fed straight to the
  // encoder as its inputs.
  const auto encoded = predict(*load("Encoder.mlmodelc"), features);
  EXPECT_EQ(encoded.at("encoder").shape(), (runtime::Shape{1, s.modelWidth, s.encoderFrames()}));
  EXPECT_EQ(encoded.at("encoder_length").value(0), 16);  // 126 → 63 → 32 → 16
}

TEST_F(ParakeetModelsTest, EncoderFramesWithinTheLengthIgnoreWhatLiesBeyondIt) {
  const auto s = shape();
  auto features = predict(*load("Preprocessor.mlmodelc"), audio(20000));
  const auto encoder = load("Encoder.mlmodelc");
  const MultiArray clean = predict(*encoder, features).at("encoder");
  // Past the receptive field of the last valid frame (16 frames of 8 mel frames, plus margin).
  MultiArray noisy = copyOf(features.at("mel"));
  for (std::int64_t c = 0; c < s.melCount; ++c) {
    // This starts at 8 * 16 + 8 = 136 mel frames: the 128 mel frames that the 16 valid encoder
    // frames cover, plus 8 frames of margin.
    for (std::int64_t t = 8 * 16 + 8; t < s.melFrames(); ++t) {
      // The noise is deterministic and reaches ±3, far above the normalised features, so any leak
      // into a valid frame would show up.
      noisy.setValue(c * s.melFrames() + t, std::sin(static_cast<double>(c * t)) * 3);
    }
  }
  // Only mel is replaced. mel_length stays the same, so the encoder still reports 16 valid frames.
  features.insert_or_assign("mel", noisy);
  const MultiArray changed = predict(*encoder, features).at("encoder");
  double validDifference = 0, paddedDifference = 0;
  for (std::int64_t h = 0; h < s.modelWidth; ++h) {
    for (std::int64_t t = 0; t < s.encoderFrames(); ++t) {
      // The encoder output is laid out channel by channel, so frame t of channel h is at h *
      // encoderFrames + t.
      const std::int64_t i = h * s.encoderFrames() + t;
      const double d = std::fabs(clean.value(i) - changed.value(i));
      (t < 16 ? validDifference : paddedDifference) += d;
    }
  }
  // This is exact equality with no tolerance, so valid frames must not read any padded input at
  // all.
  EXPECT_EQ(validDifference, 0.0);
  EXPECT_GT(paddedDifference, 0.0);  // the change did reach the model
}

// Short audio runs the graphs made for it, which must agree with the whole window's on every
// frame the caller uses, whatever lies beyond the valid length. The features are exact.
TEST_F(ParakeetModelsTest, ShortAudioRunsShorterGraphsThatGiveTheSameValidFrames) {
  const auto s = shape();
  // If there were no variants, the short and whole-window models would run the same graph and the
  // comparison would prove nothing.
  ASSERT_FALSE(s.variantSamples().empty());
  runtime::ModelConfiguration wholeWindow;
  // With variants turned off, the two full models always run the whole-window graph and serve as
  // the reference.
  wholeWindow.useLengthVariants = false;
  const auto folder = folder_->path() / "int8";
  const auto preprocessor = Model::load(folder / "Preprocessor.mlmodelc");
  const auto encoder = Model::load(folder / "Encoder.mlmodelc");
  const auto fullPreprocessor = Model::load(folder / "Preprocessor.mlmodelc", wholeWindow);
  const auto fullEncoder = Model::load(folder / "Encoder.mlmodelc", wholeWindow);
  // The two lengths are 3000 and 12000 valid samples, both shorter than the window.
  for (const std::int64_t valid : {std::int64_t{3000}, std::int64_t{12000}}) {
    Arrays input = audio(valid);
    // Loud noise after the valid samples: the graphs must agree on what they both read.
    auto* samples = static_cast<float*>(input.at("audio_signal").dataPointer());
    // A sine of amplitude 1 over the padding is loud next to the ±0.31 signal.
    for (std::int64_t t = valid; t < s.windowSamples; ++t) samples[t] = std::sin(0.7f * t);
    auto features = predict(*preprocessor, input);
    // The features must match exactly, as the note above the test requires.
    EXPECT_EQ(largestDifference(features.at("mel"), predict(*fullPreprocessor, input).at("mel")),
              0.0)
        << valid;
    // The frame count reported by the short-graph encoder sets both the noise start and how many
    // frames are compared.
    const auto length =
        static_cast<std::int64_t>(predict(*encoder, features).at("encoder_length").value(0));
    MultiArray noisy = copyOf(features.at("mel"));
    for (std::int64_t c = 0; c < s.melCount; ++c) {
      // This uses the same cut-off of 8 mel frames per encoder frame plus 8 as the previous test,
      // scaled to this length.
      for (std::int64_t t = 8 * length + 8; t < s.melFrames(); ++t) {
        noisy.setValue(c * s.melFrames() + t, std::cos(static_cast<double>(c + t)) * 3);
      }
    }
    features.insert_or_assign("mel", noisy);
    const MultiArray shortGraph = predict(*encoder, features).at("encoder");
    const MultiArray wholeGraph = predict(*fullEncoder, features).at("encoder");
    double difference = 0;
    for (std::int64_t h = 0; h < s.modelWidth; ++h) {
      // Only frames before length are compared, because frames beyond it are free to differ
      // between the graphs.
      for (std::int64_t t = 0; t < length; ++t) {
        const std::int64_t i = h * s.encoderFrames() + t;
        difference = std::max(difference, std::fabs(shortGraph.value(i) - wholeGraph.value(i)));
      }
    }
    // Equal up to the grouping of float sums over keys (the shorter graph's attention sums
    // fewer masked keys, each exactly zero); a valid frame that read noise would be off by ~1.
    EXPECT_LE(difference, 1e-5) << valid;
  }
}

TEST_F(ParakeetModelsTest, DecoderWritesItsStateIntoTheArraysItWasGiven) {
  const auto decoder = load("Decoder.mlmodelc");
  const std::int64_t h = shape().decoderWidth;
  // The leading dimension is 2. The check below reads hidden.value(h + j), which is the second
  // slice.
  MultiArray hidden({2, 1, h}, DataType::float32), cell({2, 1, h}, DataType::float32);
  MultiArray targets({1, 1}, DataType::int32), length({1}, DataType::int32);
  length.setValue(0, 1);
  runtime::PredictionOptions backed;
  // The backings are the very arrays that are passed as h_in and c_in, so the in-place run reads
  // its state from the storage it then overwrites.
  backed.outputBackings = {{"h_out", hidden}, {"c_out", cell}};
  // The first token is shape().vocabulary, which the joint test below notes is the blank id. The
  // state carries over from one token to the next.
  for (std::int64_t token : {shape().vocabulary, std::int64_t{3}, std::int64_t{17}}) {
    targets.setValue(0, static_cast<double>(token));
    // The fresh run goes first and reads copies, so it sees the same state that the in-place run
    // is about to overwrite.
    const Arrays fresh = predict(*decoder, {{"targets", targets},
                                            {"target_length", length},
                                            {"h_in", copyOf(hidden)},
                                            {"c_in", copyOf(cell)}});
    const Arrays inPlace =
        predict(*decoder,
                {{"targets", targets}, {"target_length", length}, {"h_in", hidden}, {"c_in", cell}},
                backed);
    EXPECT_TRUE(inPlace.at("h_out").sharesStorageWith(hidden));
    // After the in-place run, hidden and cell must hold exactly what the fresh run returned as new
    // outputs.
    EXPECT_EQ(largestDifference(hidden, fresh.at("h_out")), 0.0);
    EXPECT_EQ(largestDifference(cell, fresh.at("c_out")), 0.0);
    // The projection is the last layer's new hidden state.
    const MultiArray& projection = inPlace.at("decoder");
    ASSERT_EQ(projection.shape(), (runtime::Shape{1, h, 1}));
    // Every 61st element of the projection is compared with the second slice of the new hidden
    // state.
    for (std::int64_t j = 0; j < h; j += 61) EXPECT_EQ(projection.value(j), hidden.value(h + j));
  }
  // After three steps, at least one slice's first cell value is non-zero.
  EXPECT_GT(std::fabs(cell.value(0)) + std::fabs(cell.value(h)), 0.0);
}

TEST_F(ParakeetModelsTest, JointDecidesTokenProbabilityAndDuration) {
  const auto s = shape();
  const auto joint = load("JointDecision.mlmodelc");
  MultiArray encoderStep({1, s.modelWidth, 1}, DataType::float32);
  MultiArray decoderStep({1, s.decoderWidth, 1}, DataType::float32);
  runtime::PredictionOptions options;
  MultiArray token({1, 1, 1}, DataType::int32), probability({1, 1, 1}, DataType::float32),
      duration({1, 1, 1}, DataType::int32);
  // All three outputs are backed by one-element arrays, so each step's decision is read from
  // token, probability and duration.
  options.outputBackings = {
      {"token_id", token}, {"token_prob", probability}, {"duration", duration}};
  std::set<double> tokens;
  for (int step = 0; step < 8; ++step) {
    // The encoder inputs change with each step's frequency, so the 8 steps see different inputs.
    for (std::int64_t i = 0; i < s.modelWidth; ++i)
      encoderStep.setValue(i, std::sin(i * (step + 1.0)));
    for (std::int64_t i = 0; i < s.decoderWidth; ++i)
      decoderStep.setValue(i, std::cos(i * 0.1 * step));
    // The returned map is ignored; the results are read from the backing arrays.
    predict(*joint, {{"encoder_step", encoderStep}, {"decoder_step", decoderStep}}, options);
    EXPECT_GE(token.value(0), 0);
    EXPECT_LE(token.value(0), s.vocabulary);  // the blank is the last id
    // There are vocabulary + 1 ids (0 through the blank), so the chosen token's probability must
    // beat a uniform share.
    EXPECT_GT(probability.value(0), 1.0 / static_cast<double>(s.vocabulary + 1));
    EXPECT_LE(probability.value(0), 1.0);
    EXPECT_GE(duration.value(0), 0);
    // The duration is an index in [0, durations).
    EXPECT_LT(duration.value(0), s.durations);
    tokens.insert(token.value(0));
  }
  // At least two different tokens must appear across the 8 steps.
  EXPECT_GT(tokens.size(), 1u);  // the decision follows the inputs
}

TEST_F(ParakeetModelsTest, ReducedPrecisionWeightsStayCloseToSinglePrecision) {
  auto features = predict(*load("Preprocessor.mlmodelc"), audio(30000));
  const MultiArray single = predict(*load("Encoder.mlmodelc"), features).at("encoder");
  // The largest absolute output is used as the scale, so the tolerances below are relative.
  double largest = 0;
  for (std::int64_t i = 0; i < single.count(); ++i)
    largest = std::max(largest, std::fabs(single.value(i)));
  // Relative to the largest output; int8 also rounds every product's rows to int8.
  const std::pair<const char*, double> tolerances[] = {
      {"f16", 0.002}, {"bf16", 0.015}, {"int8", 0.04}};
  for (const auto& [precision, tolerance] : tolerances) {
    const MultiArray reduced =
        predict(*load("Encoder.mlmodelc", precision), features).at("encoder");
    // The maximum gap is divided by the largest single-precision output. For example, f16 must
    // stay within 0.2% of that peak.
    EXPECT_LT(largestDifference(single, reduced) / largest, tolerance) << precision;
  }
  // Decoding steps read reduced weights directly.
  MultiArray encoderStep({1, shape().modelWidth, 1}, DataType::float32),
      decoderStep({1, shape().decoderWidth, 1}, DataType::float32);
  for (std::int64_t i = 0; i < encoderStep.count(); ++i)
    encoderStep.setValue(i, single.value(i * single.shape()[2]));
  for (std::int64_t i = 0; i < decoderStep.count(); ++i)
    decoderStep.setValue(i, std::sin(0.1 * static_cast<double>(i)));
  const Arrays steps{{"encoder_step", encoderStep}, {"decoder_step", decoderStep}};
  const auto probability =
      predict(*load("JointDecision.mlmodelc"), steps).at("token_prob").value(0);
  for (const auto& [precision, tolerance] : tolerances) {
    const auto reduced =
        predict(*load("JointDecision.mlmodelc", precision), steps).at("token_prob").value(0);
    // The tolerance here is relative to the single-precision probability itself.
    EXPECT_NEAR(reduced, probability, tolerance * probability) << precision;
  }
}

// Engine tests check the encoder width, blank id and window against the v3 version.
TEST(ParakeetEngineTestModels, HaveTheV3Interface) {
  const TemporaryFolder folder;
  const auto s = ParakeetShape::engineTest();
  // The engine-test shape is written with f32 weights and a final argument of 5.
  writeParakeetModels(folder.path(), s, Precision::f32, 5);
  const auto encoder = Model::load(folder.path() / "Encoder.mlmodelc");
  EXPECT_EQ(encoder->modelDescription().outputDescriptionsByName.at("encoder").shape,
            (runtime::Shape{1, 1024, 188}));
  const auto preprocessor = Model::load(folder.path() / "Preprocessor.mlmodelc");
  EXPECT_EQ(preprocessor->modelDescription().inputDescriptionsByName.at("audio_signal").shape,
            (runtime::Shape{1, 240000}));
  const auto joint = Model::load(folder.path() / "JointDecision.mlmodelc");
  MultiArray encoderStep({1, 1024, 1}, DataType::float32),
      decoderStep({1, 640, 1}, DataType::float32);
  // The step arrays are passed just as constructed, because only the range of the token id is
  // checked.
  const auto decision =
      predict(*joint, {{"encoder_step", encoderStep}, {"decoder_step", decoderStep}});
  // The id may equal 8192, which, by the convention the joint test notes, is the blank as the last
  // id.
  EXPECT_LE(decision.at("token_id").value(0), 8192);
  // Building the models also writes a vocabulary file beside them.
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "parakeet_vocab.json"));
}

}  // namespace
}  // namespace hushscribe::model_builders::testing
