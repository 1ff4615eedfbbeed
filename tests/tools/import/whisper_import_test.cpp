// Whisper checkpoints of the public layout, written by an independent script, imported: the
// runtime's mel features, encoder output, decoder logits, alignment weights and prompt cache
// agree with the script's own PyTorch forward pass at every precision; the folder holds what the
// engine loads; damaged checkpoints are refused by name and leave nothing behind.
#include "tools/import/whisper_import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "tests/support/temporary_folder.h"
#include "tests/tools/import/import_fixtures.h"
#include "tests/tools/program_run.h"
#include "tools/import/whisper_checkpoint_config.h"
#include "tools/import/whisper_decoder_steps.h"
#include "tools/tone_model_set.h"

namespace hushscribe::checkpoint_import {
namespace {

namespace fs = std::filesystem;
using hushscribe::import::testing::CheckpointWriter;
using hushscribe::import::testing::writtenCheckpoint;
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
    single_ = writtenCheckpoint(CheckpointWriter::whisper, "small {out}");
    sharded_ = writtenCheckpoint(CheckpointWriter::whisper, "small {out} --sharded");
    for (const char* precision : {"f32", "f16", "bf16", "int8"}) {
      importWhisperCheckpoint(checkpoint(), models(precision), {parsePrecision(precision), {}});
    }
  }
  static void TearDownTestSuite() { delete folder_; }

  static fs::path checkpoint(const std::string& variant = "single") {
    return (variant == "sharded" ? sharded_ : single_) / "checkpoint";
  }
  static fs::path models(const std::string& precision) { return *folder_ / "imported" / precision; }
  static model_builders::WhisperShape shape() {
    return WhisperCheckpointConfig::read(checkpoint()).shape;
  }

  static json manifest() {
    std::ifstream stream(single_ / "reference" / "reference.json");
    return json::parse(stream);
  }
  static Reference reference(const std::string& name) {
    Reference r{{}, manifest()["shapes"][name].get<std::vector<std::int64_t>>()};
    std::int64_t count = 1;
    for (const auto d : r.shape) count *= d;
    r.values.resize(static_cast<std::size_t>(count));
    std::ifstream(single_ / "reference" / (name + ".f32"), std::ios::binary)
        .read(reinterpret_cast<char*>(r.values.data()), count * 4);
    return r;
  }

  static MultiArray audio() {
    const auto values = reference("audio").values;
    MultiArray array({static_cast<std::int64_t>(values.size())}, DataType::float32);
    std::copy(values.begin(), values.end(), static_cast<float*>(array.dataPointer()));
    return array;
  }

  static TemporaryFolder* folder_;  // the imported models
  // The writer's output, with the checkpoint and the reference forward pass.
  static inline fs::path single_;
  static inline fs::path sharded_;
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

// Rewrites a safetensors file after `edit` has changed its header and data.
void editSafetensors(const fs::path& file, const std::function<void(json&, std::string&)>& edit) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::uint64_t length = 0;
  std::memcpy(&length, bytes.data(), 8);
  json header = json::parse(bytes.substr(8, length));
  std::string data = bytes.substr(8 + length);
  edit(header, data);
  const std::string text = header.dump();
  length = text.size();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(&length), 8);
  out << text << data;
}

// Adds a float32 tensor of zeros at the end of the data.
void appendTensor(json& header, std::string& data, const std::string& name,
                  const std::vector<std::int64_t>& shape) {
  std::int64_t count = 1;
  for (const auto d : shape) count *= d;
  header[name] = {
      {"dtype", "F32"}, {"shape", shape}, {"data_offsets", {data.size(), data.size() + count * 4}}};
  data.append(static_cast<std::size_t>(count * 4), '\0');
}

void editJson(const fs::path& file, const std::function<void(json&)>& edit) {
  std::ifstream in(file);
  json content = json::parse(in);
  edit(content);
  std::ofstream(file, std::ios::trunc) << content.dump();
}

TEST_F(WhisperImportTest, DamagedCheckpointsAreRefusedByNameAndLeaveNothing) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    std::vector<std::string> said;
  };
  const auto weights = [](const std::function<void(json&, std::string&)>& edit) {
    return [edit](const fs::path& folder) { editSafetensors(folder / "model.safetensors", edit); };
  };
  const auto file = [](const char* name, const std::function<void(json&)>& edit) {
    return [name, edit](const fs::path& folder) { editJson(folder / name, edit); };
  };
  const Case cases[] = {
      {"missing tensor",
       weights([](json& h, std::string&) { h.erase("model.decoder.layers.1.fc2.bias"); }),
       {"\"model.decoder.layers.1.fc2.bias\" of shape [64] is missing"}},
      {"unexpected tensor",
       weights([](json& h, std::string& d) { appendTensor(h, d, "model.decoder.extra", {2}); }),
       {"Unexpected tensor \"model.decoder.extra\" in", "model.safetensors"}},
      {"misshapen tensor",
       file("config.json", [](json& c) { c["encoder_ffn_dim"] = c["decoder_ffn_dim"] = 128; }),
       {"\"model.encoder.layers.0.fc1.weight\"", "model.safetensors",
        "[256, 64], expected [128, 64]"}},
      {"unsupported type",
       weights([](json& h, std::string&) { h["model.encoder.conv1.bias"]["dtype"] = "I32"; }),
       {"\"model.encoder.conv1.bias\"", "I32", "model.safetensors"}},
      {"truncated weights",
       [](const fs::path& folder) {
         fs::resize_file(folder / "model.safetensors",
                         fs::file_size(folder / "model.safetensors") - 100);
       },
       {"model.safetensors", "outside the file"}},
      {"output projection not tied",
       weights([](json& h, std::string& d) {
         appendTensor(h, d, "proj_out.weight", {400, 64});
       }),
       {"\"proj_out.weight\" differs"}},
      {"no width",
       file("config.json", [](json& c) { c.erase("d_model"); }),
       {"config.json", "\"d_model\""}},
      {"front end of another shape",
       file("preprocessor_config.json", [](json& c) { c["feature_size"] = 128; }),
       {"preprocessor_config.json", "\"feature_size\" is 128, the models need 80"}},
      {"alignment head outside the decoder",
       file("generation_config.json",
            [](json& c) {
              c["alignment_heads"] = {{2, 0}};
            }),
       {"generation_config.json", "\"alignment_heads\""}},
      {"language outside the vocabulary",
       file("generation_config.json", [](json& c) { c["lang_to_id"]["<|xx|>"] = 400; }),
       {"generation_config.json", "\"<|xx|>\""}},
      {"no tokenizer",
       [](const fs::path& folder) { fs::remove(folder / "tokenizer.json"); },
       {"Missing", "tokenizer.json"}},
      {"no configuration",
       [](const fs::path& folder) { fs::remove(folder / "config.json"); },
       {"Missing", "config.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder work;
    const auto damaged = work / "checkpoint";
    fs::copy(checkpoint(), damaged);
    c.damage(damaged);
    const auto destination = work / "out" / "model";
    std::string failure = "no failure";
    try {
      importWhisperCheckpoint(damaged, destination, {});
    } catch (const std::runtime_error& error) {
      failure = error.what();
    }
    for (const auto& part : c.said) EXPECT_NE(failure.find(part), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(!fs::exists(work / "out") || fs::is_empty(work / "out"));
  }
}

TEST_F(WhisperImportTest, ExistingDestinationIsLeftAlone) {
  TemporaryFolder work;
  fs::create_directory(work / "model");
  std::ofstream(work / "model" / "mine") << "kept";
  EXPECT_THROW(importWhisperCheckpoint(checkpoint(), work / "model", {}), std::runtime_error);
  EXPECT_EQ(work.entries(), std::vector<fs::path>{work / "model"});
  EXPECT_TRUE(fs::exists(work / "model" / "mine"));
}

TEST_F(WhisperImportTest, CommandLineImportsWithProgressOnStandardError) {
  TemporaryFolder work;
  const auto run = runProgram(HUSHSCRIBE_CLI, "import " + checkpoint().string() +
                                                  " --engine whisper --precision bf16 --out " +
                                                  (work / "model").string());
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.errors.find("Writing TextDecoder"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("3 of 3 languages"), std::string::npos) << run.errors;
  EXPECT_TRUE(fs::exists(work / "model" / "TextDecoderContextPrefill.mlmodelc" / "coremldata.bin"));
  const auto wrongPrecision = runProgram(
      HUSHSCRIBE_CLI, "import " + checkpoint().string() +
                          " --engine whisper --precision f8 --out " + (work / "other").string());
  EXPECT_EQ(wrongPrecision.exitCode, 2);
  EXPECT_NE(wrongPrecision.errors.find("f8"), std::string::npos) << wrongPrecision.errors;
  const auto damaged =
      runProgram(HUSHSCRIBE_CLI, "import " + work.path().string() + " --engine whisper --out " +
                                     (work / "other").string());
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_NE(damaged.errors.find("config.json"), std::string::npos) << damaged.errors;
  EXPECT_FALSE(fs::exists(work / "other"));
}

// The whole road on an imported model: the engine transcribes a recording with it, from the file
// through features, encoder, decoder and tokenizer. What the small random model says is noise, and
// may well be nothing at all ("I did not hear usable text"); any other failure is a fault.
TEST_F(WhisperImportTest, TheEngineTranscribesARecordingWithTheImportedModel) {
  TemporaryFolder work;
  tools::writeWave(work / "speech.wav", reference("audio").values, 16000);
  const auto run =
      runProgram(HUSHSCRIBE_CLI, "transcribe " + (work / "speech.wav").string() +
                                     " --engine whisper --models " + models("f16").string());
  if (run.exitCode == 1) {
    EXPECT_EQ(run.errors, "hushscribe-cli: I did not hear usable text in this recording\n");
    return;
  }
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  const auto result = json::parse(run.output, nullptr, false);
  ASSERT_TRUE(result.is_object()) << run.output;
  EXPECT_FALSE(result["text"].get<std::string>().empty()) << run.output;
  EXPECT_EQ(result["engine"], "whisper");
}

}  // namespace
}  // namespace hushscribe::checkpoint_import
