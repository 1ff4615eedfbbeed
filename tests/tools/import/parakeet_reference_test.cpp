// The imported Parakeet models against a forward pass written independently in PyTorch for the
// same weights (tests/tools/import/parakeet_checkpoint.py): the front end, the FastConformer
// encoder, the LSTM prediction network and the joint network, at every storage precision.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engines/runtime/runtime.h"
#include "tests/support/temporary_folder.h"
#include "tests/tools/import/import_fixtures.h"
#include "tests/tools/model_builders/model_test_support.h"
#include "tools/import/parakeet_import.h"

namespace hushscribe::import::testing {
namespace {

using model_builders::testing::Arrays;
using model_builders::testing::predict;
using runtime::DataType;
using runtime::Model;
using runtime::MultiArray;

struct Tolerance {
  const char* precision;
  double relative;  // of the largest difference to the largest reference magnitude
};

class ParakeetReferenceTest : public ::testing::TestWithParam<Tolerance> {
 protected:
  static void SetUpTestSuite() {
    folder_ = new hushscribe::testing::TemporaryFolder;
    written_ = writtenCheckpoint(CheckpointWriter::parakeet,
                                 "model {out}/small.nemo --reference {out}/reference");
    std::ifstream(written_ / "reference" / "manifest.json") >> manifest_;
  }
  static void TearDownTestSuite() { delete folder_; }

  void SetUp() override {
    ASSERT_FALSE(manifest_.is_null()) << "the checkpoint writer failed";
    models_ = folder_->path() / GetParam().precision;
    if (!std::filesystem::exists(models_)) {
      importParakeet(written_ / "small.nemo", models_,
                     model_builders::parsePrecision(GetParam().precision));
    }
  }

  std::unique_ptr<Model> load(const std::string& name) const {
    return Model::load(models_ / (name + ".mlmodelc"));
  }

  static MultiArray reference(const std::string& name) {
    runtime::Shape shape = manifest_.at(name).get<runtime::Shape>();
    MultiArray array(shape, DataType::float32);
    std::ifstream in(written_ / "reference" / (name + ".f32"), std::ios::binary);
    in.read(static_cast<char*>(array.dataPointer()),
            static_cast<std::streamsize>(array.count() * 4));
    EXPECT_TRUE(in) << name;
    return array;
  }

  static MultiArray integers(const std::vector<std::int64_t>& values, runtime::Shape shape) {
    MultiArray array(std::move(shape), DataType::int32);
    for (std::size_t i = 0; i < values.size(); ++i) {
      array.setValue(static_cast<std::int64_t>(i), static_cast<double>(values[i]));
    }
    return array;
  }

  // Compares the first `columns` of each row of [rows, stride] arrays against the tolerance.
  void expectClose(const MultiArray& actual, const MultiArray& expected, std::int64_t rows,
                   std::int64_t stride, std::int64_t columns, const std::string& what) const {
    double largest = 0, difference = 0;
    for (std::int64_t r = 0; r < rows; ++r) {
      for (std::int64_t c = 0; c < columns; ++c) {
        const double e = expected.value(r * stride + c), a = actual.value(r * stride + c);
        largest = std::max(largest, std::fabs(e));
        difference = std::max(difference, std::fabs(a - e));
      }
    }
    EXPECT_LE(difference, GetParam().relative * largest)
        << what << ": largest difference " << difference << " against magnitude " << largest;
  }

  static hushscribe::testing::TemporaryFolder* folder_;  // the imported models
  static inline std::filesystem::path written_;          // the checkpoint and its reference outputs
  static nlohmann::json manifest_;
  std::filesystem::path models_;
};

hushscribe::testing::TemporaryFolder* ParakeetReferenceTest::folder_ = nullptr;
nlohmann::json ParakeetReferenceTest::manifest_;

TEST_P(ParakeetReferenceTest, FrontEndMatchesTheReferenceLogMelFeatures) {
  const std::int64_t length = manifest_["audio_length"];
  const auto out = predict(*load("Preprocessor"), {{"audio_signal", reference("audio")},
                                                   {"audio_length", integers({length}, {1})}});
  const std::int64_t frames = manifest_["mel_length"];
  ASSERT_EQ(out.at("mel_length").value(0), frames);
  const auto expected = reference("mel");
  const auto& mel = out.at("mel");
  ASSERT_EQ(mel.shape(), expected.shape());
  const std::int64_t bands = mel.shape()[1], all = mel.shape()[2];
  // The whole array: frames past the length are zero in both.
  expectClose(mel, expected, bands, all, all, "mel");
}

TEST_P(ParakeetReferenceTest, EncoderMatchesTheReferenceFastConformer) {
  const std::int64_t melFrames = manifest_["mel_length"];
  const auto out = predict(*load("Encoder"),
                           {{"mel", reference("mel")}, {"mel_length", integers({melFrames}, {1})}});
  const std::int64_t frames = manifest_["encoder_length"];
  ASSERT_EQ(out.at("encoder_length").value(0), frames);
  const auto expected = reference("encoder");
  const auto& encoded = out.at("encoder");
  ASSERT_EQ(encoded.shape(), expected.shape());
  // The valid frames; beyond them the reference leaves the masked attention's remains.
  expectClose(encoded, expected, encoded.shape()[1], encoded.shape()[2], frames, "encoder");
}

TEST_P(ParakeetReferenceTest, PredictionNetworkMatchesTheReferenceLstm) {
  const auto decoder = load("Decoder");
  const auto width = reference("decoder_0").count();
  MultiArray h({2, 1, width}, DataType::float32), c({2, 1, width}, DataType::float32);
  for (std::int64_t i = 0; i < 2 * width; ++i) h.setValue(i, 0), c.setValue(i, 0);
  const auto tokens = manifest_["tokens"].get<std::vector<std::int64_t>>();
  for (std::size_t step = 0; step < tokens.size(); ++step) {
    const auto out = predict(*decoder, {{"targets", integers({tokens[step]}, {1, 1})},
                                        {"target_length", integers({1}, {1})},
                                        {"h_in", h},
                                        {"c_in", c}});
    const std::string n = std::to_string(step);
    expectClose(out.at("decoder"), reference("decoder_" + n), 1, width, width, "decoder " + n);
    expectClose(out.at("h_out"), reference("h_" + n), 1, 2 * width, 2 * width, "h " + n);
    expectClose(out.at("c_out"), reference("c_" + n), 1, 2 * width, 2 * width, "c " + n);
    h = model_builders::testing::copyOf(out.at("h_out"));
    c = model_builders::testing::copyOf(out.at("c_out"));
  }
}

TEST_P(ParakeetReferenceTest, JointDecisionPicksTheReferenceTokenAndDuration) {
  const auto joint = load("JointDecision");
  const auto encoded = reference("encoder");
  const std::int64_t width = encoded.shape()[1], frames = encoded.shape()[2];
  const std::int64_t tokens = manifest_["vocabulary"].get<std::int64_t>() + 1;
  for (const std::int64_t frame : manifest_["frames"].get<std::vector<std::int64_t>>()) {
    for (std::size_t step = 0; step < manifest_["tokens"].size(); ++step) {
      MultiArray encoderStep({1, width, 1}, DataType::float32);
      for (std::int64_t i = 0; i < width; ++i) {
        encoderStep.setValue(i, encoded.value(i * frames + frame));
      }
      const auto decoderOut = reference("decoder_" + std::to_string(step));
      MultiArray decoderStep({1, decoderOut.count(), 1}, DataType::float32);
      for (std::int64_t i = 0; i < decoderOut.count(); ++i) {
        decoderStep.setValue(i, decoderOut.value(i));
      }
      const auto out =
          predict(*joint, {{"encoder_step", encoderStep}, {"decoder_step", decoderStep}});
      const auto logits = reference("joint_" + std::to_string(frame) + "_" + std::to_string(step));
      const auto at = [&](std::int64_t i) { return logits.value(i); };
      double best = at(0), sum = 0;
      for (std::int64_t i = 0; i < tokens; ++i) best = std::max(best, at(i));
      for (std::int64_t i = 0; i < tokens; ++i) sum += std::exp(at(i) - best);
      double bestDuration = at(tokens);
      for (std::int64_t i = tokens; i < logits.count(); ++i)
        bestDuration = std::max(bestDuration, at(i));
      const std::string where = "frame " + std::to_string(frame) + ", step " + std::to_string(step);
      // The chosen token and duration are the reference's best, or within the tolerance of it.
      const double slack = GetParam().relative * std::fabs(best) + 1e-6;
      EXPECT_GE(at(static_cast<std::int64_t>(out.at("token_id").value(0))), best - slack) << where;
      EXPECT_GE(at(tokens + static_cast<std::int64_t>(out.at("duration").value(0))),
                bestDuration - slack)
          << where;
      EXPECT_NEAR(out.at("token_prob").value(0), 1.0 / sum, GetParam().relative) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Precisions, ParakeetReferenceTest,
                         ::testing::Values(Tolerance{"f32", 2e-4}, Tolerance{"f16", 1e-2},
                                           Tolerance{"bf16", 3e-2}, Tolerance{"int8", 3e-2}),
                         [](const auto& info) { return std::string(info.param.precision); });

}  // namespace
}  // namespace hushscribe::import::testing
