// One query attending over float16 keys and values, as a decoding step reads the encoder's:
// against the double reference over the same float16 values, so only float32 summation separates
// them, while a misread row, head, bias or tail of the depth moves the result by tenths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "engines/runtime/ops/op.h"
#include "engines/runtime/thread_pool.h"
#include "tests/engines/runtime/op_test_support.h"
#include "tests/engines/runtime/reference_architecture_ops.h"

namespace hushscribe::runtime::testing {
namespace {

// Float32 sums of products of values in ±2 over up to a few hundred keys.
constexpr double kTolerance = 1e-4;

struct HalfAttentionCase {
  std::string name;
  Shape q, k;
  std::optional<Shape> bias;
};

const HalfAttentionCase kCases[] = {
    {"depth of whole vectors, no bias", {1, 8, 1, 64}, {1, 8, 300, 64}, std::nullopt},
    {"depth beyond one group of vectors, mask over keys",
     {1, 3, 1, 80},
     {1, 3, 129, 80},
     Shape{1, 1, 1, 129}},
    {"depth that is no whole vector, bias per head",
     {2, 2, 1, 24},
     {2, 2, 57, 24},
     Shape{2, 1, 57}},
    {"a single key", {1, 2, 1, 32}, {1, 2, 1, 32}, std::nullopt},
};

TEST(HalfAttentionTest, OneQueryMatchesTheReferenceInEveryLayout) {
  ThreadPool pool{2};
  std::mt19937 random{26};
  for (const auto& c : kCases) {
    for (const Layout layout : {Layout::dense, Layout::strided, Layout::columnMajor}) {
      SCOPED_TRACE(c.name + ", " + layoutName(layout));
      std::vector<MultiArray> inputs{randomArray(c.q, DataType::float32, layout, random),
                                     randomArray(c.k, DataType::float16, layout, random),
                                     randomArray(c.k, DataType::float16, layout, random)};
      if (c.bias) inputs.push_back(randomArray(*c.bias, DataType::float32, layout, random, -4, 4));
      std::vector<Dense> dense;
      for (const auto& input : inputs) dense.push_back(toDense(input));
      const MultiArray result = runOp("attention", inputs, {}, pool);
      ASSERT_EQ(result.dataType(), DataType::float32);
      EXPECT_LT(largestDifference(result, referenceArchitectureOp("attention", dense, {})),
                kTolerance);
    }
  }
}

TEST(HalfAttentionTest, Float16KeysAndValuesTakeOneFloat32QueryOnly) {
  const ops::TensorType oneQuery{DataType::float32, {1, 2, 1, 16}};
  const ops::TensorType twoQueries{DataType::float32, {1, 2, 2, 16}};
  const ops::TensorType halves{DataType::float16, {1, 2, 9, 16}};
  const ops::TensorType floats{DataType::float32, {1, 2, 9, 16}};
  const ops::TensorType halfBias{DataType::float16, {1, 9}};
  const std::vector<std::vector<ops::TensorType>> rejected = {
      {twoQueries, halves, halves},
      {oneQuery, halves, floats},
      {oneQuery, floats, halves},
      {ops::TensorType{DataType::float16, {1, 2, 1, 16}}, halves, halves},
      {oneQuery, halves, halves, halfBias},
  };
  const ops::OpDefinition* attention = ops::findOp("attention");
  ASSERT_NE(attention, nullptr);
  EXPECT_NO_THROW(
      ops::inferOutputType(*attention, std::vector<ops::TensorType>{oneQuery, halves, halves}, {}));
  for (std::size_t i = 0; i < rejected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(ops::inferOutputType(*attention, rejected[i], {}), ops::OpError);
  }
}

}  // namespace
}  // namespace hushscribe::runtime::testing
