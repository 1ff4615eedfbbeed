/*
 * Checks that loading refuses a model whose declared inputs and outputs differ from what the
 * engine expects. For each row the tone model set is copied and one model is rebuilt from its own
 * description with one change applied. The load must then either succeed (only for the unchanged
 * row) or throw loadingFailed with an exact message naming the model, the feature, what it is and
 * what was expected. Either way, the folder must be unchanged afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "engines/parakeet/asr_models.h"
#include "engines/parakeet/asr_models_error.h"
#include "engines/runtime/graph_builder.h"
#include "tests/engines/parakeet/folder_snapshot.h"
#include "tests/support/temporary_folder.h"
#include "tools/tone_model_set.h"

namespace hushscribe::parakeet {
namespace {

using runtime::DataType;
using runtime::ModelDescription;
using runtime::Shape;

// Writes a model declaring the description's inputs and outputs, in its order. Every output is
// zero throughout and computed from every input, so that none of them is left out of the graph.
void writeModelDeclaring(const std::filesystem::path& folder, const ModelDescription& description) {
  runtime::GraphBuilder g;
  std::optional<runtime::GraphBuilder::Value> sum;
  for (const auto& name : description.inputNames) {
    const auto& declared = description.inputDescriptionsByName.at(name);
    const auto input = g.input(name, declared.dataType, declared.shape);
    // Takes one element from the origin of every axis, whatever the rank: for [1, 10, 188] it runs
    // from index 0 to 1 on each of the three axes.
    const auto first =
        g.slice(input, Shape(declared.shape.size(), 0), Shape(declared.shape.size(), 1));
    // Cast to float32 so that int32 inputs, such as lengths, can be summed with the others.
    const auto value = g.cast(g.reshape(first, {1}), DataType::float32);
    sum = sum ? g.add(*sum, value) : value;
  }
  // Multiplying the sum by zero keeps every input in the graph while the outputs stay zero.
  const auto zero = g.mul(*sum, g.constant("zero", {1}, std::vector<double>{0.0}));
  for (const auto& name : description.outputNames) {
    const auto& declared = description.outputDescriptionsByName.at(name);
    // One zero per element of the declared shape, e.g. 1 × 1024 × 188 = 192512 for the encoder
    // output.
    const std::vector<double> zeros(static_cast<std::size_t>(runtime::elementCount(declared.shape)),
                                    0.0);
    const auto filled = g.add(zero, g.constant(name + ".zeros", declared.shape, zeros));
    // Casting last makes each output declare exactly the type in the description, so a retyped row
    // shows up in the rebuilt model.
    g.output(name, g.cast(filled, declared.dataType));
  }
  g.save(folder);
}

// These helpers edit one feature in place; at() throws for a name the description lacks, so a
// misspelt row fails rather than changing nothing.
void retype(ModelDescription& d, const std::string& output, DataType type) {
  d.outputDescriptionsByName.at(output).dataType = type;
}
void reshapeOutput(ModelDescription& d, const std::string& output, Shape shape) {
  d.outputDescriptionsByName.at(output).shape = std::move(shape);
}
void reshapeInput(ModelDescription& d, const std::string& input, Shape shape) {
  d.inputDescriptionsByName.at(input).shape = std::move(shape);
}

// The tone model set with one model replaced by one declaring a changed interface: the load
// fails naming the model, the feature, what it is and what the engine expected.
TEST(ModelInterfaceCheckTest, AModelOfAnotherMakeIsRefusedAtLoadNamingModelAndFeature) {
  const testing::TemporaryFolder tone;
  tools::writeToneModelSet(tone.path());
  struct Row {
    const char* model;
    std::function<void(ModelDescription&)> change;
    std::string message;  // after "Failed to load ASR models: "; empty: the set loads
  };
  // The unchanged row shows that a rebuilt model loads by itself, so the other rows fail only
  // because of their change.
  const std::vector<Row> rows = {
      {"Encoder.mlmodelc", [](ModelDescription&) {}, ""},
      {"Encoder.mlmodelc", [](auto& d) { retype(d, "encoder_length", DataType::float32); },
       "Encoder.mlmodelc output \"encoder_length\" is float32 [1], expected int32 [1]"},
      {"Encoder.mlmodelc",
       [](auto& d) {
         reshapeOutput(d, "encoder_length", {1, 2});
       },
       "Encoder.mlmodelc output \"encoder_length\" is int32 [1, 2], expected int32 [1]"},
      {"Encoder.mlmodelc",
       [](auto& d) {
         reshapeOutput(d, "encoder", {1, 512, 188});
       },
       "Encoder.mlmodelc output \"encoder\" is float32 [1, 512, 188], expected float32 "
       "[1, 1024, T] or [1, T, 1024]"},
      {"Encoder.mlmodelc", [](auto& d) { retype(d, "encoder", DataType::float16); },
       "Encoder.mlmodelc output \"encoder\" is float16 [1, 1024, 188], expected float32 "
       "[1, 1024, T] or [1, T, 1024]"},
      {"Encoder.mlmodelc",
       [](auto& d) {
         // Dropped from both the map and the ordered name list, since writeModelDeclaring walks
         // the list and looks each name up in the map.
         d.outputDescriptionsByName.erase("encoder_length");
         std::erase(d.outputNames, "encoder_length");
       },
       "Encoder.mlmodelc has no output \"encoder_length\" (expected int32 [1])"},
      {"Encoder.mlmodelc",
       [](auto& d) {
         reshapeInput(d, "mel", {1, 10, 100});
       },
       "Encoder.mlmodelc input \"mel\" is float32 [1, 10, 100], expected float32 [1, 10, 188]"},
      {"Preprocessor.mlmodelc",
       [](auto& d) {
         reshapeInput(d, "audio_signal", {1, 16000});
       },
       "Preprocessor.mlmodelc input \"audio_signal\" is float32 [1, 16000], expected float32 "
       "[1, 240000]"},
      {"Decoder.mlmodelc",
       [](auto& d) {
         reshapeInput(d, "h_in", {1, 1, 640});
       },
       "Decoder.mlmodelc input \"h_in\" is float32 [1, 1, 640], expected float32 [2, 1, 640]"},
      {"Decoder.mlmodelc",
       [](auto& d) {
         reshapeOutput(d, "decoder", {1, 320, 1});
       },
       "Decoder.mlmodelc output \"decoder\" is float32 [1, 320, 1], expected float32 "
       "[1, 640, 1] or [1, 1, 640]"},
      {"JointDecision.mlmodelc", [](auto& d) { retype(d, "token_id", DataType::float32); },
       "JointDecision.mlmodelc output \"token_id\" is float32 [1, 1, 1], expected one int32 "
       "element"},
      {"JointDecision.mlmodelc",
       [](auto& d) {
         reshapeOutput(d, "token_prob", {1, 2});
       },
       "JointDecision.mlmodelc output \"token_prob\" is float32 [1, 2], expected one "
       "floating-point element"},
      {"JointDecision.mlmodelc",
       [](auto& d) {
         // Added to both the list and the map for the same reason; the expected message lists the
         // inputs the engine provides.
         d.inputNames.push_back("bias");
         d.inputDescriptionsByName["bias"] = {{1}, DataType::float32};
       },
       "JointDecision.mlmodelc input \"bias\" is not one the engine provides (encoder_step, "
       "decoder_step)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    const testing::TemporaryFolder crafted;
    const auto folder = crafted.path() / "parakeet-tdt-0.6b-v3";
    std::filesystem::copy(tone.path(), folder, std::filesystem::copy_options::recursive);
    // The description comes from the unaltered tone model, so the row's change is the only
    // difference.
    auto description = runtime::Model::load(tone.path() / row.model)->modelDescription();
    row.change(description);
    // Removing the old model first leaves no stale files beside the rebuilt one.
    std::filesystem::remove_all(folder / row.model);
    writeModelDeclaring(folder / row.model, description);
    // The snapshot is taken after the rebuild, so the comparison at the end covers only what the
    // load did.
    const auto before = folderSnapshot(crafted.path());

    try {
      const auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3);
      // Reaching here is only right for the row with an empty message.
      EXPECT_EQ(row.message, "") << "loaded";
    } catch (const AsrModelsError& e) {
      EXPECT_EQ(e.errorCase(), AsrModelsError::Case::loadingFailed);
      EXPECT_EQ(std::string(e.what()), "Failed to load ASR models: " + row.message);
    }
    EXPECT_EQ(folderSnapshot(crafted.path()), before);
  }
}

}  // namespace
}  // namespace hushscribe::parakeet
