// Attention whose products run in bfloat16 against the double reference: close enough that a
// model keeps its accuracy, and far from what a misread operand, bias or mask would give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "engines/runtime/kernels/attention_products.h"
#include "engines/runtime/thread_pool.h"
#include "tests/engines/runtime/op_test_support.h"
#include "tests/engines/runtime/reference_architecture_ops.h"

namespace hushscribe::runtime::testing {
namespace {

// Rounding q, k, v and the weights to 8 significant bits moves an output (a weighted mean of
// values in ±2) by about a hundredth; a lost bias or mask moves it by tenths.
constexpr double kBfloat16Tolerance = 0.03;
constexpr double kHidden = -1e4;

struct AttentionCase {
  std::string name;
  Shape q, k;
  std::optional<Shape> bias;
  bool maskEveryThirdKey = false;  // the bias hides keys 0, 3, 6, ... instead of random values
};

const AttentionCase kCases[] = {
    {"no bias, more keys than queries", {1, 3, 37, 24}, {1, 3, 53, 24}, std::nullopt},
    {"full bias, fewer keys than queries", {2, 2, 70, 16}, {2, 2, 45, 16}, Shape{2, 2, 70, 45}},
    {"mask broadcast over heads and queries",
     {1, 4, 33, 40},
     {1, 4, 81, 40},
     Shape{1, 1, 1, 81},
     true},
    {"bias per head, broadcast over batches", {2, 3, 19, 20}, {2, 3, 19, 20}, Shape{3, 19, 19}},
    {"several blocks of queries and a partial one", {1, 2, 150, 64}, {1, 2, 150, 64}, std::nullopt},
};

const Layout kLayouts[] = {Layout::dense, Layout::strided, Layout::columnMajor};

class Bfloat16AttentionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kernels::hasBfloat16AttentionProducts()) {
      GTEST_SKIP() << "this CPU has no bfloat16 products";
    }
  }

  std::vector<MultiArray> operands(const AttentionCase& c, Layout layout) {
    std::vector<MultiArray> inputs{randomArray(c.q, DataType::float32, layout, random),
                                   randomArray(c.k, DataType::float32, layout, random),
                                   randomArray(c.k, DataType::float32, layout, random)};
    if (c.bias) {
      inputs.push_back(randomArray(*c.bias, DataType::float32, layout, random));
      const MultiArray& bias = inputs.back();
      for (std::int64_t i = 0; c.maskEveryThirdKey && i < bias.count(); ++i) {
        bias.setValue(i, i % c.bias->back() % 3 == 0 ? kHidden : 0.0);
      }
    }
    return inputs;
  }

  ThreadPool pool{2};
  std::mt19937 random{19};
  const ops::Attributes inBfloat16{{ops::kBfloat16ProductsAttribute, std::int64_t{1}}};
};

TEST_F(Bfloat16AttentionTest, MatchesTheReferenceInEveryLayout) {
  for (const auto& c : kCases) {
    for (const Layout layout : kLayouts) {
      SCOPED_TRACE(c.name + ", " + layoutName(layout));
      const std::vector<MultiArray> inputs = operands(c, layout);
      std::vector<Dense> dense;
      for (const auto& input : inputs) dense.push_back(toDense(input));
      const Dense expected = referenceArchitectureOp("attention", dense, {});
      const MultiArray rounded = runOp("attention", inputs, inBfloat16, pool);
      EXPECT_LT(largestDifference(rounded, expected), kBfloat16Tolerance);
      // The bfloat16 path ran: float32 products would not have rounded anything.
      EXPECT_GT(largestDifference(runOp("attention", inputs, {}, pool), toDense(rounded)), 0.0);
    }
  }
}

TEST_F(Bfloat16AttentionTest, FewQueriesStayInFloat32) {
  // A decoding step's single query: rounding every key and value would cost more than it saves.
  const AttentionCase step{"one query", {1, 4, 1, 32}, {1, 4, 90, 32}, Shape{1, 90}};
  const std::vector<MultiArray> inputs = operands(step, Layout::dense);
  EXPECT_EQ(largestDifference(runOp("attention", inputs, inBfloat16, pool),
                              toDense(runOp("attention", inputs, {}, pool))),
            0.0);
}

}  // namespace
}  // namespace hushscribe::runtime::testing
