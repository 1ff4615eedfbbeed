// Every op against its naive reference: several shapes, every element type it supports, and
// inputs laid out densely, with padding and gaps, and column-major.
#include <gtest/gtest.h>

#include <filesystem>

#include "engines/runtime/thread_pool.h"
#include "tests/engines/runtime/op_test_support.h"

namespace hushscribe::runtime::testing {
namespace {

// float16, float32 and float64, for ops that take only floating inputs.
const std::vector<DataType> kFloats{DataType::float16, DataType::float32, DataType::float64};
// Adds int32 for ops that also run on integers; relu, which the refusals show rejects int32, uses
// kFloats instead.
const std::vector<DataType> kAll{DataType::float16, DataType::float32, DataType::float64,
                                 DataType::int32};
// matmul runs on float16 and float32 only; float64 matmul is among the refusals below.
const std::vector<DataType> kMatmulTypes{DataType::float16, DataType::float32};

// Each row gives the op, its input shapes, its attributes, its element types and the [low, high]
// range of values, with float32 and [-2, 2] when omitted. Pairs such as {3, 1, 5} with {4, 5}, or
// {300, 257} with {257}, need broadcasting. The matmul rows cover transposes, a bias as the third
// input, and batch dimensions on one or both sides.
const std::vector<OpCase> kCases = {
    {"add", {{2, 3, 4}, {2, 3, 4}}, {}, kAll},
    {"sub", {{3, 1, 5}, {4, 5}}, {}, kAll},
    {"mul", {{300, 257}, {257}}, {}, kAll},
    {"div", {{2, 3}, {1}}, {}, kFloats, 0.5, 4},
    {"div", {{4, 6}, {4, 6}}, {}, {DataType::int32}, -5, 5},      // includes division by zero
    {"add", {{1}, {2, 1, 3}}, {}, {DataType::int32}, -2e9, 2e9},  // wraps around
    {"relu", {{4, 33}}, {}, kFloats},
    {"sigmoid", {{4, 33}}, {}, kFloats, -8, 8},
    {"silu", {{300, 257}}, {}, kFloats, -8, 8},
    {"gelu", {{4, 33}}, {}, kFloats, -4, 4},
    {"tanh", {{2, 5, 7}}, {}, kFloats, -4, 4},
    {"softmax", {{3, 17}}, {{"axis", std::int64_t{-1}}}, kFloats, -5, 5},
    {"softmax", {{5, 4, 3}}, {{"axis", std::int64_t{0}}}, kFloats, -5, 5},
    {"logSoftmax", {{2, 7, 3}}, {{"axis", std::int64_t{1}}}, kFloats, -5, 5},
    {"logSoftmax", {{40, 1000}}, {{"axis", std::int64_t{-1}}}, {DataType::float32}, -20, 20},
    {"layerNorm", {{4, 16}, {16}, {16}}, {{"epsilon", 1e-5}}, kFloats},
    {"layerNorm", {{3, 5, 8}}, {}, kFloats},
    {"layerNorm", {{7, 1027}, {1027}, {1027}}, {}, kFloats, -3, 5},  // vector lanes and a tail
    {"argmax", {{4, 9}}, {{"axis", std::int64_t{-1}}}, kAll, -5, 5},
    {"argmax", {{5, 3}}, {{"axis", std::int64_t{0}}, {"keepDimensions", std::int64_t{1}}}, kAll},
    {"matmul", {{5, 7}, {7, 3}}, {}, kMatmulTypes},
    {"matmul", {{7, 5}, {7, 3}}, {{"transposeA", std::int64_t{1}}}, kMatmulTypes},
    {"matmul", {{5, 7}, {3, 7}, {3}}, {{"transposeB", std::int64_t{1}}}, kMatmulTypes},
    {"matmul", {{2, 5, 7}, {7, 3}}, {}, kMatmulTypes},
    {"matmul", {{2, 1, 4, 6}, {3, 6, 5}}, {}, kMatmulTypes},
    {"matmul", {{64, 96}, {96, 130}, {130}}, {}, {DataType::float32}},
    {"matmul", {{1, 64}, {200, 64}}, {{"transposeB", std::int64_t{1}}}, kMatmulTypes},
    {"matmul", {{300, 20}, {20, 17}}, {}, {DataType::float32}},
    {"matmul", {{3, 1, 67}, {45, 67}, {45}}, {{"transposeB", std::int64_t{1}}}, kMatmulTypes},
    {"matmul", {{1, 67}, {67, 45}}, {}, kMatmulTypes},
    {"reshape", {{2, 3, 4}}, {{"shape", std::vector<std::int64_t>{4, -1}}}, kAll},
    {"transpose", {{2, 3, 4}}, {{"permutation", std::vector<std::int64_t>{2, 0, 1}}}, kAll},
    // Planes turned over, taken in tiles: partial ones at both edges, and in a batch.
    {"transpose", {{37, 45}}, {{"permutation", std::vector<std::int64_t>{1, 0}}}, kAll},
    {"transpose", {{3, 70, 1, 33}}, {{"permutation", std::vector<std::int64_t>{0, 2, 3, 1}}}, kAll},
    {"slice",
     {{5, 6}},
     {{"begin", std::vector<std::int64_t>{1, -4}},
      {"end", std::vector<std::int64_t>{5, 100}},
      {"step", std::vector<std::int64_t>{2, 1}}},
     kAll},
    {"concat", {{2, 3}, {2, 5}}, {{"axis", std::int64_t{1}}}, kAll},
    {"concat", {{1, 4}, {2, 4}, {3, 4}}, {{"axis", std::int64_t{0}}}, kAll},
    {"cast", {{3, 40}}, {{"dataType", std::int64_t{0}}}, kAll, -100, 100},
    {"cast", {{3, 40}}, {{"dataType", std::int64_t{1}}}, kAll, -100, 100},
    {"cast", {{3, 40}}, {{"dataType", std::int64_t{2}}}, kAll, -100, 100},
    {"cast", {{3, 40}}, {{"dataType", std::int64_t{3}}}, kAll, -100, 100},
    {"cast", {{3, 40}}, {{"dataType", std::int64_t{3}}}, {DataType::float64}, -3e9, 3e9},
    {"cast", {{3, 40}}, {{"dataType", std::int64_t{0}}}, {DataType::float64}, -7e4, 7e4},
};

// Each test gets a fresh fixture, which restarts the generator at seed 1234, so a test's inputs
// repeat from run to run whichever other tests run.
class OpsTest : public ::testing::Test {
 protected:
  ThreadPool pool{2};
  std::mt19937 random{1234};
};

// referenceOp is applied to dense copies of the same inputs the op receives.
TEST_F(OpsTest, EveryOpMatchesItsReference) {
  expectEveryCaseMatchesItsReference(kCases, referenceOp, pool, random);
}

TEST_F(OpsTest, GatherPicksSlicesIncludingNegativeIndices) {
  struct GatherCase {
    Shape data;
    std::vector<double> indices;
    Shape indexShape;
    std::int64_t axis;
  };
  // Each row gives the data shape, the index values, the index shape and the axis. The refusal
  // test below shows valid indices lie in [-size, size), so -6 on an axis of 6 is the most
  // negative index allowed, and -1 counts from the end.
  const GatherCase cases[] = {
      {{5, 3}, {4, 0, -1, 2}, {2, 2}, 0},
      {{2, 6, 3}, {5, -6, 1}, {3}, 1},
      {{3, 4}, {3}, {1}, -1},
  };
  for (const auto& c : cases) {
    for (DataType type : kAll) {
      for (Layout layout : {Layout::dense, Layout::strided}) {
        const MultiArray data = randomArray(c.data, type, layout, random);
        // Each row lists exactly as many index values as its index shape holds, so every random
        // value is overwritten; only the shape and layout survive.
        MultiArray indices = randomArray(c.indexShape, DataType::int32, layout, random);
        for (std::size_t i = 0; i < c.indices.size(); ++i) {
          indices.setValue(static_cast<std::int64_t>(i), c.indices[i]);
        }
        const ops::Attributes attributes{{"axis", c.axis}};
        const MultiArray actual = runOp("gather", {data, indices}, attributes, pool);
        // The result keeps the data's element type, so type is passed as the reference's output
        // type.
        EXPECT_TRUE(matchesReference(
            actual, referenceOp("gather", {toDense(data), toDense(indices)}, attributes, type),
            "gather " + describeShape(c.data) + " " + dataTypeName(type) + " " +
                layoutName(layout)));
      }
    }
  }
}

// float32 rows times float16 weights: the half-precision kernel for single rows, a float32 copy
// of the weights otherwise.
TEST_F(OpsTest, Float32RowsTimesFloat16Weights) {
  struct MixedCase {
    Shape rows, weights;
    bool transposeB;
    DataType biasType;
  };
  const MixedCase cases[] = {
      {{1, 67}, {45, 67}, true, DataType::float16},
      {{3, 1, 64}, {200, 64}, true, DataType::float32},
      {{5, 67}, {45, 67}, true, DataType::float16},
      {{1, 67}, {67, 45}, false, DataType::float32},
  };
  for (const auto& c : cases) {
    for (Layout layout : {Layout::dense, Layout::strided, Layout::columnMajor}) {
      // n is the output width: weights are n × k when transposeB is set and k × n otherwise, so
      // {45, 67} transposed and {67, 45} plain both give 45.
      const std::int64_t n = c.weights[c.transposeB ? 0 : 1];
      // All three inputs share the layout, including the bias, whose type alternates between
      // float16 and float32 across the rows.
      const std::vector<MultiArray> inputs{
          randomArray(c.rows, DataType::float32, layout, random),
          randomArray(c.weights, DataType::float16, layout, random),
          randomArray({n}, c.biasType, layout, random)};
      // std::int64_t{c.transposeB} turns the flag into 1 or 0, the integer form the other matmul
      // attributes use.
      const ops::Attributes attributes{{"transposeB", std::int64_t{c.transposeB}}};
      std::vector<Dense> dense;
      for (const auto& input : inputs) dense.push_back(toDense(input));
      const MultiArray actual = runOp("matmul", inputs, attributes, pool);
      // float16 weights do not change the result type; it follows the float32 rows.
      EXPECT_EQ(actual.dataType(), DataType::float32);
      EXPECT_TRUE(matchesReference(actual,
                                   referenceOp("matmul", dense, attributes, DataType::float32),
                                   "mixed matmul " + describeShape(c.rows) + " " +
                                       describeShape(c.weights) + " " + layoutName(layout)));
    }
  }
}

// An axis of 4 accepts -4 through 3, so 4 and -5 lie one past each end. The index values exist
// only as data, which outputType never sees, so the OpError has to come from run.
TEST_F(OpsTest, GatherRefusesIndicesOutsideTheAxis) {
  const MultiArray data({4, 2}, DataType::float32);
  for (double index : {4.0, -5.0}) {
    MultiArray indices({1}, DataType::int32);
    indices.setValue(0, index);
    EXPECT_THROW(runOp("gather", {data, indices}, {{"axis", std::int64_t{0}}}, pool), ops::OpError);
  }
}

// Running the product twice on the same pool must give identical bits. One thread against two only
// needs to agree within 1e-4, which allows sums taken in a different order to round differently.
// ASSERT stops at the first mismatch instead of reporting every element.
TEST_F(OpsTest, OneAndTwoThreadsAgree) {
  ThreadPool single(1);
  const MultiArray a = randomArray({96, 300}, DataType::float32, Layout::dense, random);
  const MultiArray b = randomArray({300, 64}, DataType::float32, Layout::dense, random);
  const MultiArray first = runOp("matmul", {a, b}, {}, pool);
  const MultiArray again = runOp("matmul", {a, b}, {}, pool);
  const MultiArray alone = runOp("matmul", {a, b}, {}, single);
  for (std::int64_t i = 0; i < first.count(); ++i) {
    ASSERT_EQ(first.value(i), again.value(i)) << "same thread count, different bits at " << i;
    ASSERT_NEAR(first.value(i), alone.value(i), 1e-4);
  }
}

// The kernel library brings its own thread team, whose idle members spin; products must run on
// our pool's threads only.
TEST_F(OpsTest, MatrixProductsStartNoThreadsOfTheirOwn) {
  // Linux lists one entry per thread of the process under /proc/self/task, so counting the entries
  // gives the thread count.
  const auto threadCount = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
  };
  const auto before = threadCount();
  const MultiArray a = randomArray({300, 256}, DataType::float32, Layout::dense, random);
  const MultiArray b = randomArray({256, 512}, DataType::float32, Layout::dense, random);
  // Two products of 300 × 256 by 256 × 512; any thread still alive after them raises the count
  // above the one taken before.
  runOp("matmul", {a, b}, {}, pool);
  runOp("matmul", {a, b}, {}, pool);
  EXPECT_EQ(threadCount(), before);
}

// Each row is checked by outputType alone, on types and shapes without data, and must throw
// OpError; streaming r.op names the failing row.
TEST_F(OpsTest, RefusesOperandsThatDoNotFit) {
  struct Refusal {
    std::string op;
    std::vector<ops::TensorType> inputs;
    ops::Attributes attributes;
  };
  const auto f32 = [](Shape s) { return ops::TensorType{DataType::float32, std::move(s)}; };
  // Among the rows: {2, 3} against {4, 3} cannot broadcast, and a bias of 3 is given for a product
  // 4 wide. Also refused: float16 rows with float32 weights (the reverse of the mixed test),
  // argmax over an empty dimension, and reshape {4, -1} of 6 elements, which 4 does not divide. So
  // are a repeated axis in a permutation, a slice with one bound for two dimensions or with a zero
  // step, gather with float32 indices, and cast with code 9 or 1.5.
  const Refusal refusals[] = {
      {"add", {f32({2, 3}), f32({4, 3})}, {}},
      {"add", {f32({2, 3}), {DataType::int32, {2, 3}}}, {}},
      {"relu", {{DataType::int32, {3}}}, {}},
      {"matmul", {f32({2, 3}), f32({4, 5})}, {}},
      {"matmul", {f32({3}), f32({3, 2})}, {}},
      {"matmul", {f32({2, 3}), f32({3, 4}), f32({3})}, {}},
      {"matmul", {{DataType::float64, {2, 2}}, {DataType::float64, {2, 2}}}, {}},
      {"matmul", {{DataType::float16, {2, 2}}, f32({2, 2})}, {}},
      {"matmul", {f32({2, 2}), {DataType::float16, {2, 2}}, {DataType::int32, {2}}}, {}},
      {"softmax", {f32({2, 3})}, {{"axis", std::int64_t{2}}}},
      {"layerNorm", {f32({2, 3}), f32({2})}, {}},
      {"argmax", {f32({2, 0})}, {}},
      {"reshape", {f32({2, 3})}, {{"shape", std::vector<std::int64_t>{4, -1}}}},
      {"reshape", {f32({2, 3})}, {{"shape", std::vector<std::int64_t>{-1, -1}}}},
      {"reshape", {f32({2, 3})}, {}},
      {"transpose", {f32({2, 3})}, {{"permutation", std::vector<std::int64_t>{0, 0}}}},
      {"slice",
       {f32({2, 3})},
       {{"begin", std::vector<std::int64_t>{0}}, {"end", std::vector<std::int64_t>{1}}}},
      {"slice",
       {f32({2})},
       {{"begin", std::vector<std::int64_t>{0}},
        {"end", std::vector<std::int64_t>{1}},
        {"step", std::vector<std::int64_t>{0}}}},
      {"concat", {f32({2, 3}), f32({3, 4})}, {{"axis", std::int64_t{0}}}},
      {"gather", {f32({4, 2}), f32({1})}, {}},
      {"cast", {f32({2})}, {{"dataType", std::int64_t{9}}}},
      {"cast", {f32({2})}, {{"dataType", 1.5}}},
  };
  for (const auto& r : refusals) {
    EXPECT_THROW(ops::findOp(r.op)->outputType(r.inputs, r.attributes), ops::OpError) << r.op;
  }
}

}  // namespace
}  // namespace hushscribe::runtime::testing
