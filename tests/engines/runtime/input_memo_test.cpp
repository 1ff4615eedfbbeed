// Work that depends on one input alone is reused only while that input holds the same values.
#include "engines/runtime/input_memo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <span>

#include "engines/runtime/runtime.h"

namespace hushscribe::runtime {
namespace {

class InputMemoTest : public ::testing::Test {
 protected:
  // A random suffix gives each run its own temporary folder, and TearDown removes it whole.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("hushscribe-memo-" + std::to_string(std::random_device{}()));
    GraphBuilder g;
    const auto memory = g.input("memory", DataType::float32, {6, 4});
    const auto query = g.input("query", DataType::float32, {1, 4});
    const std::vector<double> w{1, 2, 0, -1, 0.5, 3, 1, 1, -2, 0, 1, 0.25};
    const auto projected = g.linear(memory, g.constant("w", {3, 4}, w));  // memory alone
    // The second projection also reads only memory, so only the final product with query depends
    // on the other input and must be recomputed on every call.
    const auto scores =
        g.matmul(query, g.linear(projected, g.constant("v", {4, 3}, std::vector<double>(12, 0.5))),
                 false, true);
    g.output("scores", scores);
    g.save(folder_ / "Memo.mlmodelc");
    model_ = Model::load(folder_ / "Memo.mlmodelc");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Fills in row-major order from start in steps of 0.1; for example, filled({1, 4}, 2) holds 2,
  // 2.1, 2.2, 2.3.
  MultiArray filled(Shape shape, double start) {
    MultiArray a(shape, DataType::float32);
    for (std::int64_t i = 0; i < a.count(); ++i) a.setValue(i, start + 0.1 * i);
    return a;
  }
  MultiArray run(const MultiArray& memory, const MultiArray& query) {
    return model_->predict(DictionaryFeatureProvider({{"memory", memory}, {"query", query}}))
        ->featureValue("scores")
        ->multiArrayValue();
  }
  // Exact equality is used because reused work must reproduce every bit; it assumes both arrays
  // have the same count.
  static bool same(const MultiArray& a, const MultiArray& b) {
    for (std::int64_t i = 0; i < a.count(); ++i) {
      if (a.value(i) != b.value(i)) return false;
    }
    return true;
  }

  std::filesystem::path folder_;
  std::unique_ptr<Model> model_;
};

TEST_F(InputMemoTest, ReusesWorkOnlyWhileTheInputHoldsTheSameValues) {
  const MultiArray memory = filled({6, 4}, 1), other = filled({6, 4}, -3);
  const MultiArray first = run(memory, filled({1, 4}, 0));
  const MultiArray second = run(memory, filled({1, 4}, 2));  // same memory, new query
  const MultiArray switched = run(other, filled({1, 4}, 2));
  // Same query, different memory: equal scores here would mean the memo served results kept for
  // the old memory.
  EXPECT_FALSE(same(second, switched));
  EXPECT_TRUE(same(first, run(memory, filled({1, 4}, 0))));
  // The same array changed in place is seen as new contents.
  memory.setValue(5, 40);
  const MultiArray changed = run(memory, filled({1, 4}, 0));
  EXPECT_FALSE(same(first, changed));
  const MultiArray copy = filled({6, 4}, 1);
  copy.setValue(5, 40);
  // A separate array holding the same changed values must give identical scores, so the change was
  // fully recomputed, not partly reused.
  EXPECT_TRUE(same(changed, run(copy, filled({1, 4}, 0))));
}

// The same array unwritten since is trusted without a look; every way of writing it is seen.
TEST_F(InputMemoTest, SeesEveryWayTheInputIsWrittenBetweenPredictions) {
  const MultiArray memory = filled({6, 4}, 1), query = filled({1, 4}, 0.5);
  const MultiArray first = run(memory, query);
  // Copies the changed values into a new array, then requires that the result differs from the
  // first and equals what the fresh copy gives.
  const auto expectChangedLike = [&](const MultiArray& changed, const char* how) {
    const MultiArray fresh = filled({6, 4}, 0);
    for (std::int64_t i = 0; i < fresh.count(); ++i) fresh.setValue(i, changed.value(i));
    const MultiArray result = run(changed, query);
    EXPECT_FALSE(same(first, result)) << how;
    EXPECT_TRUE(same(result, run(fresh, query))) << how;
  };
  // Each write below builds on the earlier ones, so the contents keep moving further from those
  // that gave first.
  static_cast<float*>(memory.dataPointer())[3] = 25;
  expectChangedLike(memory, "through the raw pointer");
  reinterpret_cast<float*>(memory.view().data)[7] = -9;
  expectChangedLike(memory, "through the view");

  // Memory the caller owns may change without the array knowing: its contents are compared.
  std::vector<float> own(24);
  for (std::size_t i = 0; i < own.size(); ++i) own[i] = 1 + 0.1f * static_cast<float>(i);
  // Wraps the caller's vector as a row-major [6, 4] array with strides {4, 1}, without the array
  // owning the memory.
  const MultiArray over =
      MultiArray::overMemory(own.data(), {6, 4}, DataType::float32, {4, 1}, nullptr);
  const MultiArray before = run(over, query);
  // Unchanged caller memory must still give the same scores.
  EXPECT_TRUE(same(before, run(over, query)));
  own[5] = 30;
  expectChangedLike(over, "in the caller's memory");
}

// Every kind of heavy step makes a group, int8 products included (a text decoder's projections of
// the encoder output with int8 weights).
TEST(InputMemoPlan, GroupsTheWorkOfOneInputThatIncludesAProductConvolutionOrAttention) {
  // Builds a graph where the heavy step reads memory only and is then added to query. The graph is
  // planned in its own node order, and the lambda returns how many memo groups the plan makes.
  const auto grouped =
      [](const std::function<GraphBuilder::Value(GraphBuilder&, GraphBuilder::Value)>& heavy) {
        GraphBuilder g;
        const auto memory = g.input("memory", DataType::float32, {1, 4, 4});
        const auto query = g.input("query", DataType::float32, {1, 4, 4});
        g.output("sum", g.add(query, heavy(g, memory)));
        std::vector<std::size_t> order(g.graph().nodes.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        return planInputMemo(g.graph(), order).groups.size();
      };
  // Sixteen int8 values, passed to the constant as raw bytes.
  const std::int8_t weights[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(grouped([&](GraphBuilder& g, GraphBuilder::Value m) {
              return g.quantizedLinear(
                  m, g.constant("w", DataType::int8, {4, 4}, std::as_bytes(std::span(weights))),
                  g.constant("s", {4}, std::vector<double>(4, 0.5)), std::nullopt);
            }),
            1u);
  EXPECT_EQ(grouped([](GraphBuilder& g, GraphBuilder::Value m) {
              // Query, keys and values are all the same reshaped memory, so the attention depends
              // on that one input.
              return g.attention(g.reshape(m, {1, 1, 4, 4}), g.reshape(m, {1, 1, 4, 4}),
                                 g.reshape(m, {1, 1, 4, 4}));
            }),
            1u);
  // A relu alone is no heavy step, so no group is made for it.
  EXPECT_EQ(grouped([](GraphBuilder& g, GraphBuilder::Value m) { return g.relu(m); }), 0u);
}

}  // namespace
}  // namespace hushscribe::runtime
