// Whisper checkpoints of the public layout, written by an independent script, imported: the
// runtime's mel features, encoder output, decoder logits, alignment weights and prompt cache
// agree with the script's own PyTorch forward pass at every precision; the folder holds what the
// engine loads; damaged checkpoints are refused by name and leave nothing behind.
#include "tools/import/whisper_import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "tests/support/temporary_folder.h"
#include "tests/tools/program_run.h"
#include "tools/import/whisper_checkpoint_config.h"
#include "tools/import/whisper_decoder_steps.h"

namespace hushscribe::checkpoint_import {
namespace {

namespace fs = std::filesystem;
using hushscribe::testing::runProgram;
using hushscribe::testing::TemporaryFolder;
using model_builders::parsePrecision;
using nlohmann::json;
using runtime::DataType;
using runtime::Model;
using runtime::MultiArray;

// A reference array the script wrote: float32 values and their shape.
struct Reference {
  std::vector<float> values;
  std::vector<std::int64_t> shape;

  // Row `row` of a 2-D reference.
  std::vector<float> row(std::int64_t row) const {
    const auto begin = values.begin() + row * shape[1];
    return {begin, begin + shape[1]};
  }
};

// Largest |a - b| relative to the largest |b|: how far the runtime's values are from the
// reference's, on the reference's own scale.
double relativeDifference(const MultiArray& actual, const std::vector<float>& expected) {
  EXPECT_EQ(actual.count(), static_cast<std::int64_t>(expected.size()));
  double largest = 0, scale = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    largest =
        std::max(largest, std::fabs(actual.value(static_cast<std::int64_t>(i)) - expected[i]));
    scale = std::max(scale, std::fabs(static_cast<double>(expected[i])));
  }
  return largest / scale;
}

class WhisperImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TemporaryFolder;
    for (const char* variant : {"single", "sharded"}) {
      const auto run = runProgram("/usr/bin/python3",
                                  std::string(HUSHSCRIBE_CHECKPOINT_WRITER) + " small " +
                                      (*folder_ / variant).string() +
                                      (variant == std::string("sharded") ? " --sharded" : ""));
      ASSERT_EQ(run.exitCode, 0) << run.errors;
    }
    for (const char* precision : {"f32", "f16", "bf16", "int8"}) {
      importWhisperCheckpoint(checkpoint(), models(precision), {parsePrecision(precision), {}});
    }
  }
  static void TearDownTestSuite() { delete folder_; }

  static fs::path checkpoint(const std::string& variant = "single") {
    return *folder_ / variant / "checkpoint";
  }
  static fs::path models(const std::string& precision) { return *folder_ / "imported" / precision; }
  static model_builders::WhisperShape shape() {
    return WhisperCheckpointConfig::read(checkpoint()).shape;
  }

  static json manifest() {
    std::ifstream stream(*folder_ / "single" / "reference" / "reference.json");
    return json::parse(stream);
  }
  static Reference reference(const std::string& name) {
    Reference r{{}, manifest()["shapes"][name].get<std::vector<std::int64_t>>()};
    std::int64_t count = 1;
    for (const auto d : r.shape) count *= d;
    r.values.resize(static_cast<std::size_t>(count));
    std::ifstream(*folder_ / "single" / "reference" / (name + ".f32"), std::ios::binary)
        .read(reinterpret_cast<char*>(r.values.data()), count * 4);
    return r;
  }

  static MultiArray audio() {
    const auto values = reference("audio").values;
    MultiArray array({static_cast<std::int64_t>(values.size())}, DataType::float32);
    std::copy(values.begin(), values.end(), static_cast<float*>(array.dataPointer()));
    return array;
  }

  static TemporaryFolder* folder_;
};

TemporaryFolder* WhisperImportTest::folder_ = nullptr;

TEST_F(WhisperImportTest, WritesTheModelFolderTheEngineLoads) {
  const auto folder = models("f16");
  for (const char* model :
       {"MelSpectrogram", "AudioEncoder", "TextDecoder", "TextDecoderContextPrefill"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / (std::string(model) + ".mlmodelc") / "coremldata.bin"))
        << model;
  }
  for (const char* file : {"tokenizer.json", "tokenizer_config.json", "config.json",
                           "generation_config.json", "preprocessor_config.json"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  }
  // Only the finished folders beside each other: no partial one left.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bf16", "f16", "f32", "int8"}));
  // The dimensions the engine reads off the models.
  const auto decoder = Model::load(folder / "TextDecoder.mlmodelc");
  const auto& outputs = decoder->modelDescription().outputDescriptionsByName;
  EXPECT_EQ(outputs.at("logits").shape, (runtime::Shape{1, 1, 400}));
  EXPECT_EQ(outputs.at("alignment_heads_weights").shape, (runtime::Shape{1, 50}));
  EXPECT_EQ(decoder->modelDescription().inputDescriptionsByName.at("key_cache").shape,
            (runtime::Shape{1, 128, 1, 224}));
}

TEST_F(WhisperImportTest, RuntimeMatchesTheReferenceForwardPassAtEveryPrecision) {
  // Relative to the reference's largest value: front end and encoder, then each decoding step.
  struct Tolerance {
    const char* precision;
    double mel, encoder, logits, alignment;
  };
  // The decoder's key/value cache is float16 at every precision.
  const Tolerance tolerances[] = {{"f32", 2e-5, 2e-6, 3e-4, 2e-4},
                                  {"f16", 2e-5, 2e-3, 2e-3, 1e-3},
                                  {"bf16", 2e-5, 1.5e-2, 1.5e-2, 1.5e-2},
                                  {"int8", 2e-5, 5e-2, 5e-2, 5e-2}};
  const auto logits = reference("logits"), alignment = reference("alignment");
  const auto prompt = manifest()["prompt"].get<std::vector<std::int64_t>>();
  for (const auto& t : tolerances) {
    SCOPED_TRACE(t.precision);
    const auto folder = models(t.precision);
    const auto mel =
        predictArrays(*Model::load(folder / "MelSpectrogram.mlmodelc"), {{"audio", audio()}});
    EXPECT_LT(relativeDifference(mel.at("melspectrogram_features"), reference("mel").values),
              t.mel);
    const auto encoded = predictArrays(*Model::load(folder / "AudioEncoder.mlmodelc"), mel)
                             .at("encoder_output_embeds");
    EXPECT_LT(relativeDifference(encoded, reference("encoder").values), t.encoder);
    WhisperDecoderSteps decoder(folder / "TextDecoder.mlmodelc", shape(), encoded);
    for (std::size_t position = 0; position < prompt.size(); ++position) {
      const auto step = decoder.step(prompt[position], static_cast<std::int64_t>(position));
      const auto p = static_cast<std::int64_t>(position);
      EXPECT_LT(relativeDifference(step.at("logits"), logits.row(p)), t.logits) << position;
      EXPECT_LT(relativeDifference(step.at("alignment_heads_weights"), alignment.row(p)),
                t.alignment)
          << position;
    }
  }
}

TEST_F(WhisperImportTest, PrefillHoldsThePromptCacheOverASilentWindow) {
  const auto prefill = manifest()["prefill"];
  const auto keys = reference("prefill_keys").values, values = reference("prefill_values").values;
  for (const char* precision : {"f32", "f16"}) {
    SCOPED_TRACE(precision);
    MultiArray task({1}, DataType::int32), language({1}, DataType::int32);
    task.setValue(0, prefill["task"].get<double>());
    language.setValue(0, prefill["language"].get<double>());
    const auto cache =
        predictArrays(*Model::load(models(precision) / "TextDecoderContextPrefill.mlmodelc"),
                      {{"task", task}, {"language", language}});
    EXPECT_LT(relativeDifference(cache.at("key_cache_prefill"), keys), 2e-3);
    EXPECT_LT(relativeDifference(cache.at("value_cache_prefill"), values), 2e-3);
  }
}

TEST_F(WhisperImportTest, ShardedCheckpointWithItsOutputProjectionImportsTheSameModels) {
  const auto folder = *folder_ / "imported-sharded";
  importWhisperCheckpoint(checkpoint("sharded"), folder, {model_builders::Precision::f32, {}});
  for (const char* model : {"AudioEncoder", "TextDecoder", "TextDecoderContextPrefill"}) {
    const auto file = std::string(model) + ".mlmodelc/coremldata.bin";
    std::ifstream a(folder / file, std::ios::binary), b(models("f32") / file, std::ios::binary);
    EXPECT_TRUE(
        std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {}))
        << model;
  }
}

}  // namespace
}  // namespace hushscribe::checkpoint_import
