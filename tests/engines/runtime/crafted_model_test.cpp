// Model files crafted to drive the runtime's size arithmetic out of range or to make it take more
// memory than the machine has. A model file arrives from the network: each must be refused when
// it loads, with the node, value or limit named, before anything is allocated for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engines/runtime/format/model_file.h"
#include "engines/runtime/graph_builder.h"
#include "engines/runtime/memory_limit.h"
#include "engines/runtime/model.h"
#include "engines/runtime/runtime_error.h"
#include "engines/runtime/size_limits.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::runtime {
namespace {

using Sizes = std::vector<std::int64_t>;
constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();

class CraftedModelTest : public ::testing::Test {
 protected:
  std::filesystem::path modelFolder() const { return folder_ / "Crafted.mlmodelc"; }

  // Loads the model folder and returns the load error's text, or "(loaded)". A refused load
  // leaves the folder as it was.
  std::string loadError(const ModelConfiguration& configuration = {}) {
    const auto before = std::filesystem::file_size(modelFolder() / format::kModelDataFileName);
    std::string text = "(loaded)";
    try {
      Model::load(modelFolder(), configuration);
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.kind(), RuntimeError::Kind::modelLoadFailed);
      text = error.what();
    }
    EXPECT_EQ(std::filesystem::file_size(modelFolder() / format::kModelDataFileName), before);
    EXPECT_EQ(folder_.entries(), std::vector<std::filesystem::path>{modelFolder()});
    return text;
  }

  hushscribe::testing::TemporaryFolder folder_;
};

// Setting an attribute of node 0, and declaring the shape of a value, as a crafted file would.
void setAttribute(format::Graph& graph, const std::string& name, ops::AttributeValue value) {
  graph.nodes[0].attributes[name] = std::move(value);
}
void declare(format::Graph& graph, std::uint32_t value, Shape shape) {
  graph.values[value].type.shape = std::move(shape);
}

// Graphs whose first node is the op under attack; values are numbered in the order made.
void padGraph(GraphBuilder& g) {
  g.output("y", g.pad(g.input("x", DataType::float32, {4}), {1, 1}));
}
void reshapeGraph(GraphBuilder& g) {
  g.output("y", g.reshape(g.input("x", DataType::float32, {4}), {2, 2}));
}
void sliceGraph(GraphBuilder& g) {
  g.output("y", g.slice(g.input("x", DataType::float32, {4}), {0}, {4}, {1}));
}
// x [1, 2, 8] (value 0) by w [2, 2, 3] (value 1, an input, so no weights need to exist for it).
void convolutionGraph(GraphBuilder& g) {
  const auto x = g.input("x", DataType::float32, {1, 2, 8});
  const auto w = g.input("w", DataType::float32, {2, 2, 3});
  g.output("y", g.convolution(x, w, std::nullopt, {1}, {0, 0}));
}
void frameGraph(GraphBuilder& g) {
  g.output("y", g.frame(g.input("x", DataType::float32, {8}), 4, 2));
}
void lengthMaskGraph(GraphBuilder& g) {
  g.output("y", g.lengthMask(g.input("lengths", DataType::int32, {2}), 4, 0, -1e4));
}
void transposeGraph(GraphBuilder& g) {
  g.output("y", g.transpose(g.input("x", DataType::float32, {2, 3}), {1, 0}));
}
void concatGraph(GraphBuilder& g) {
  const auto a = g.input("a", DataType::float32, {2, 3});
  g.output("y", g.concat({a, a}, 0));
}
void gatherGraph(GraphBuilder& g) {
  const auto data = g.input("data", DataType::float32, {4, 3});
  g.output("y", g.gather(data, g.input("indices", DataType::int32, {2})));
}
// Indices held as a constant, one of them past the axis of 4.
void gatherPastTheAxisGraph(GraphBuilder& g) {
  const auto data = g.input("data", DataType::float32, {4, 3});
  const std::vector<double> indices{1, -5};
  g.output("y", g.gather(data, g.constant("indices", {2}, indices, DataType::int32)));
}
void reluGraph(GraphBuilder& g) { g.output("y", g.relu(g.input("x", DataType::float32, {4}))); }

TEST_F(CraftedModelTest, SizesOutOfRangeAreRefusedNamingTheNode) {
  struct Crafted {
    std::function<void(GraphBuilder&)> build;
    std::function<void(format::Graph&)> craft;
    std::string node;  // how the error names the node
    std::string problem;
  };
  const Crafted cases[] = {
      // Margins whose sum wraps around to a small declared size.
      {padGraph,
       [](auto& g) {
         setAttribute(g, "padding", Sizes{kHuge, kHuge});
         declare(g, 1, {2});
       },
       "node 0 (pad) computing \"pad_0\"",
       "attribute \"padding\" holds 9223372036854775807, outside 0 to 2147483648"},
      {padGraph,
       [](auto& g) {
         setAttribute(g, "padding", Sizes{-3, 5});
       },
       "node 0 (pad) computing \"pad_0\"", "attribute \"padding\" holds -3, outside 0 to"},
      // (2^62 + 1) · 4 wraps around to the 4 elements of the input.
      {reshapeGraph,
       [](auto& g) {
         setAttribute(g, "shape", Sizes{(kHuge >> 1) + 2, 4});
       },
       "node 0 (reshape) computing \"reshape_0\"", "attribute \"shape\" holds 4611686018427387905"},
      {reshapeGraph,
       [](auto& g) {
         setAttribute(g, "shape",
                      Sizes{kMaximumDimension, kMaximumDimension, kMaximumDimension, -1});
       },
       "node 0 (reshape) computing \"reshape_0\"",
       "cannot reshape [4] to [2147483648, 2147483648, 2147483648, -1]"},
      {reshapeGraph,
       [](auto& g) {
         setAttribute(g, "shape", Sizes{1, 1, 1, 1, 1, 1, 1, 1, 4});
       },
       "node 0 (reshape) computing \"reshape_0\"",
       "the result float32 [1, 1, 1, 1, 1, 1, 1, 1, 4] has more than 8 dimensions"},
      {sliceGraph, [](auto& g) { setAttribute(g, "step", Sizes{0}); },
       "node 0 (slice) computing \"slice_0\"", "attribute \"step\" holds 0, outside 1 to"},
      {sliceGraph,
       [](auto& g) {
         setAttribute(g, "step", Sizes{kHuge});
         setAttribute(g, "end", Sizes{kHuge});
         declare(g, 1, {1});
       },
       "node 0 (slice) computing \"slice_0\"", "attribute \"step\" holds 9223372036854775807"},
      {convolutionGraph, [](auto& g) { setAttribute(g, "strides", Sizes{0}); },
       "node 0 (convolution) computing \"convolution_0\"", "attribute \"strides\" holds 0"},
      {convolutionGraph,
       [](auto& g) {
         setAttribute(g, "padding", Sizes{kHuge, 1});
       },
       "node 0 (convolution) computing \"convolution_0\"",
       "attribute \"padding\" holds 9223372036854775807"},
      {convolutionGraph,
       [](auto& g) { setAttribute(g, "groups", std::numeric_limits<std::int64_t>::min()); },
       "node 0 (convolution) computing \"convolution_0\"",
       "attribute \"groups\" holds -9223372036854775808"},
      {convolutionGraph,
       [](auto& g) {
         declare(g, 1, {2, 2, 0});
       },
       "node 0 (convolution) computing \"convolution_0\"",
       "convolution weights [2, 2, 0] hold an empty kernel"},
      // 2^20 receptive fields of 2^20 elements: a 4 TiB matrix for a 4 GiB input.
      {convolutionGraph,
       [](auto& g) {
         declare(g, 0, {1, 1024, 1049599});
         declare(g, 1, {1, 1024, 1024});
         declare(g, 2, {1, 1, 1048576});
       },
       "node 0 (convolution) computing \"convolution_0\"",
       "needs receptive fields larger than 1099511627776 bytes"},
      {frameGraph, [](auto& g) { setAttribute(g, "hop", kHuge); },
       "node 0 (frame) computing \"frame_0\"", "attribute \"hop\" holds 9223372036854775807"},
      {lengthMaskGraph, [](auto& g) { setAttribute(g, "size", kHuge); },
       "node 0 (lengthMask) computing \"lengthMask_0\"",
       "attribute \"size\" holds 9223372036854775807"},
      {lengthMaskGraph,
       [](auto& g) {
         setAttribute(g, "size", kMaximumDimension);
         declare(g, 0, {1024});
       },
       "node 0 (lengthMask) computing \"lengthMask_0\"",
       "the result float32 [1024, 2147483648] is larger than 1099511627776 bytes"},
      {transposeGraph,
       [](auto& g) {
         setAttribute(g, "permutation", Sizes{0, 0});
       },
       "node 0 (transpose) computing \"transpose_0\"", "permutation [0, 0] does not fit rank 2"},
      {concatGraph, [](auto& g) { setAttribute(g, "axis", std::int64_t{9}); },
       "node 0 (concat) computing \"concat_0\"", "axis 9 is outside a tensor of rank 2"},
      {gatherGraph,
       [](auto& g) { setAttribute(g, "axis", std::numeric_limits<std::int64_t>::min()); },
       "node 0 (gather) computing \"gather_0\"",
       "axis -9223372036854775808 is outside a tensor of rank 2"},
      {gatherPastTheAxisGraph, [](auto&) {}, "node 0 (gather) computing \"gather_0\"",
       "gather index -5 is outside an axis of 4"},
      // 2^40 float32 elements, four times what any tensor may hold.
      {reluGraph,
       [](auto& g) {
         declare(g, 1, {1048576, 1048576});
       },
       "value \"relu_0\"", "is too large"},
  };
  for (const auto& crafted : cases) {
    GraphBuilder builder;
    crafted.build(builder);
    format::Graph graph = builder.graph();
    crafted.craft(graph);
    format::writeModelFile(modelFolder(), graph, builder.weights());
    const std::string error = loadError();
    EXPECT_TRUE(error.starts_with("Cannot load model \"Crafted.mlmodelc\": " + crafted.node))
        << error;
    EXPECT_NE(error.find(crafted.problem), std::string::npos) << error;
  }
}

// A step beyond the axis is no error: it takes the first element of the range, as any step
// longer than the range does.
TEST_F(CraftedModelTest, AStepLongerThanItsAxisTakesOneElement) {
  GraphBuilder g;
  const auto x = g.input("x", DataType::float32, {5});
  g.output("y", g.slice(x, {1}, {kHuge}, {kMaximumDimension}));
  g.save(modelFolder());
  const MultiArray input({5}, DataType::float32);
  for (int i = 0; i < 5; ++i) input.setValue(i, 10 + i);
  const auto result = Model::load(modelFolder())
                          ->predict(DictionaryFeatureProvider({{"x", input}}))
                          ->featureValue("y")
                          ->multiArrayValue();
  ASSERT_EQ(result.shape(), Shape{1});
  EXPECT_EQ(result.value(0), 11);
}

// y = relu(x) over [1024, 1024] float32: 4 MiB each for the input, the intermediate and the
// output.
TEST_F(CraftedModelTest, WorkingMemoryBeyondTheLimitIsRefused) {
  GraphBuilder g;
  g.output("y", g.relu(g.input("x", DataType::float32, {1024, 1024})));
  g.save(modelFolder());
  constexpr std::uint64_t kMebibyte = 1 << 20;
  EXPECT_EQ(loadError({.workingMemoryLimit = 12 * kMebibyte - 1}),
            "Cannot load model \"Crafted.mlmodelc\": the graph needs 12 MiB of working memory, "
            "more than this machine's limit of 11 MiB");

  const auto model = Model::load(modelFolder(), {.workingMemoryLimit = 12 * kMebibyte});
  const MultiArray x({1024, 1024}, DataType::float32);
  x.setValue(5, -2);
  x.setValue(6, 3);
  const auto y =
      model->predict(DictionaryFeatureProvider({{"x", x}}))->featureValue("y")->multiArrayValue();
  EXPECT_EQ(y.value(5), 0);
  EXPECT_EQ(y.value(6), 3);
}

// A file of a few hundred bytes that declares a 512 GiB input (and intermediate and output) meets
// the machine's own limit, not an attempt to allocate over a terabyte.
TEST_F(CraftedModelTest, HalfATerabyteIsRefusedAtTheMachinesLimit) {
  if (machineWorkingMemoryLimit() >= (std::uint64_t{1} << 40)) {
    GTEST_SKIP() << "this machine could hold it";
  }
  GraphBuilder g;
  g.output("y", g.relu(g.input("x", DataType::float32, {kMaximumDimension, 64})));
  g.save(modelFolder());
  const std::string error = loadError();
  EXPECT_TRUE(
      error.starts_with("Cannot load model \"Crafted.mlmodelc\": the graph needs 1572864 "
                        "MiB of working memory, more than this machine's limit of "))
      << error;
}

}  // namespace
}  // namespace hushscribe::runtime
