// Which products are packed at load, and which packed copies they share.
#include "engines/runtime/product_packing.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "engines/runtime/graph_builder.h"
#include "engines/runtime/graph_checks.h"

namespace hushscribe::runtime {
namespace {

// Values cycle through seven steps, −0.5, −0.25, 0, 0.25, 0.5, 0.75, 1, so index 7 repeats index
// 0.
std::vector<double> ramp(std::size_t count) {
  std::vector<double> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = 0.25 * static_cast<double>(i % 7) - 0.5;
  return values;
}

// The packed product of the step computing `value`, or null.
const kernels::PackedProduct* packedFor(const std::vector<PlanStep>& steps,
                                        GraphBuilder::Value value) {
  // The first step whose output id matches wins; finding none fails the test but lets it carry on.
  for (const auto& step : steps) {
    if (step.output == value.id) return step.packed.get();
  }
  ADD_FAILURE() << "no step computes value " << value.id;
  return nullptr;
}

TEST(ProductPackingTest, PacksProductsOfManyRowsByConstantsOncePerSetOfConstants) {
  GraphBuilder g;
  const auto rows = g.input("rows", DataType::float32, {8, 4});
  const auto row = g.input("row", DataType::float32, {1, 4});
  const auto columns = g.input("columns", DataType::float32, {4, 8});
  const auto other = g.input("other", DataType::float32, {4, 3});
  const auto byOutput = g.constant("byOutput", {3, 4}, ramp(12));  // [N, K]
  const auto byInput = g.constant("byInput", {4, 3}, ramp(12));    // [K, N]
  const auto bias = g.constant("bias", {3}, ramp(3));
  const std::int8_t narrow[12] = {1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -12};
  const auto int8Weights =
      g.constant("int8", DataType::int8, {3, 4}, std::as_bytes(std::span(narrow)));
  const auto scales = g.constant("scales", {3}, std::vector<double>{0.5, 0.25, 2});

  const auto linear = g.linear(rows, byOutput);
  // The same rows and the same weights as linear, so it is expected to share linear's packed copy.
  const auto sameConstants = g.linear(rows, byOutput);
  const auto withBias = g.linear(rows, byOutput, bias);
  const auto unTransposed = g.matmul(rows, byInput);
  const auto quantized = g.quantizedLinear(rows, int8Weights, scales, bias);
  const auto oneRow = g.linear(row, byOutput);
  // columns [4, 8] read transposed are 8 rows of 4, yet a product with transposed rows is expected
  // to stay unpacked.
  const auto transposedRows = g.matmul(columns, byInput, true, false);
  const auto variableWeights = g.matmul(rows, other);
  for (const auto value : {linear, sameConstants, withBias, unTransposed, quantized, oneRow,
                           transposedRows, variableWeights}) {
    g.output("out" + std::to_string(value.id), value);
  }
  const format::ModelFile file{g.graph(), {}, nullptr, g.weights()};
  auto steps = checkedSteps(file.graph, file.weights);
  PackedProducts packed;
  // packProducts sets the packed product of each step that qualifies and keeps the packed copies
  // in packed.byConstants.
  packProducts(file, steps, packed);

  struct Expected {
    const char* what;
    GraphBuilder::Value value;
  };
  for (const Expected& e : {Expected{"weights [N, K]", linear},
                            {"with a bias", withBias},
                            {"weights [K, N]", unTransposed},
                            {"int8 weights", quantized}}) {
    const auto* product = packedFor(steps, e.value);
    ASSERT_NE(product, nullptr) << e.what;
    // Whether the weights are given as [N, K], as [K, N] or in int8, the packed copy reports the
    // same k = 4 and n = 3.
    EXPECT_EQ(product->k(), 4) << e.what;
    EXPECT_EQ(product->n(), 3) << e.what;
  }
  for (const Expected& e : {Expected{"one row", oneRow},
                            {"transposed rows", transposedRows},
                            {"weights that are no constant", variableWeights}}) {
    EXPECT_EQ(packedFor(steps, e.value), nullptr) << e.what;
  }
  EXPECT_EQ(packedFor(steps, sameConstants), packedFor(steps, linear));
  EXPECT_NE(packedFor(steps, withBias), packedFor(steps, linear));
  // Four sets of constants: byOutput, byOutput with bias, byInput, and the int8 weights with their
  // scales and bias; sameConstants adds none.
  EXPECT_EQ(packed.byConstants.size(), 4u);

  // Another graph of the same file (a length variant) takes the products already packed.
  auto variantSteps = checkedSteps(file.graph, file.weights);
  // Passing the same PackedProducts again packs nothing new: the variant's steps point at the
  // copies made for the first graph.
  packProducts(file, variantSteps, packed);
  EXPECT_EQ(packed.byConstants.size(), 4u);
  EXPECT_EQ(packedFor(variantSteps, quantized), packedFor(steps, quantized));
}

}  // namespace
}  // namespace hushscribe::runtime
