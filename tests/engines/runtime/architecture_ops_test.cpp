// The ops of the speech models' architectures against their naive references, in dense, padded
// and column-major layouts.
#include <gtest/gtest.h>

#include "engines/runtime/thread_pool.h"
#include "tests/engines/runtime/op_test_support.h"
#include "tests/engines/runtime/reference_architecture_ops.h"

namespace hushscribe::runtime::testing {
namespace {

using Ints = std::vector<std::int64_t>;
// kF32 holds float32 alone and kFloats adds float16 and float64, so a case given kFloats is
// checked in all three floating types.
const std::vector<DataType> kF32{DataType::float32};
const std::vector<DataType> kFloats{DataType::float16, DataType::float32, DataType::float64};

// Each case names an op, the shapes of its inputs and its attributes. Some also give a type list
// and a range for the random values; log's range of 0.01 to 5, for example, keeps every input
// positive. The trailing integer lists have one entry per element of the last input: {7, 1} for
// shape {2}. Some entries pass the axis they bound, such as 9 against 6 columns or 8 against a
// size of 5. As worked numbers, the first convolution keeps its length, 11 + 1 + 1 − 3 + 1 = 11.
// The strided one gives (12 + 3 − 3) / 2 + 1 = 7. The lstmCell weights have 4 · 7 = 28 and 4 · 80
// = 320 rows.
const std::vector<OpCase> kCases = {
    // 1-D: plain, strided with padding, grouped, depthwise (the conformer's), pre-emphasis.
    {"convolution", {{1, 3, 11}, {4, 3, 3}, {4}}, {{"padding", Ints{1, 1}}}},
    {"convolution", {{2, 4, 12}, {6, 4, 3}}, {{"strides", Ints{2}}, {"padding", Ints{1, 2}}}},
    {"convolution", {{1, 4, 9}, {6, 2, 3}, {6}}, {{"groups", std::int64_t{2}}}},
    {"convolution",
     {{1, 5, 20}, {5, 1, 9}, {5}},
     {{"padding", Ints{4, 4}}, {"groups", std::int64_t{5}}}},
    {"convolution", {{1, 1, 30}, {1, 1, 2}}, {{"padding", Ints{1, 0}}}},
    // 2-D: subsampling's first step, depthwise stride 2, pointwise.
    {"convolution",
     {{1, 1, 9, 8}, {4, 1, 3, 3}, {4}},
     {{"strides", Ints{2, 2}}, {"padding", Ints{1, 1, 1, 1}}}},
    {"convolution",
     {{1, 4, 7, 6}, {4, 1, 3, 3}, {4}},
     {{"strides", Ints{2, 2}}, {"padding", Ints{1, 1, 1, 1}}, {"groups", std::int64_t{4}}}},
    // Depthwise with rows read phase by phase: odd widths, a stride of 3 and uneven padding.
    {"convolution",
     {{2, 3, 9, 11}, {3, 1, 3, 4}, {3}},
     {{"strides", Ints{2, 3}}, {"padding", Ints{1, 2, 0, 3}}, {"groups", std::int64_t{3}}}},
    {"convolution", {{2, 6, 3, 5}, {4, 6, 1, 1}, {4}}, {}},
    // Several outputs over few taps, summed straight from the receptive fields: more positions
    // than one block of sums and one band per thread, outputs sharing an input channel per group,
    // uneven strides and padding, and the deepest such product (16 taps, bias-free).
    {"convolution",
     {{1, 1, 61, 71}, {5, 1, 3, 3}, {5}},
     {{"strides", Ints{2, 2}}, {"padding", Ints{1, 1, 1, 1}}}},
    {"convolution",
     {{2, 3, 13, 11}, {6, 1, 3, 3}, {6}},
     {{"strides", Ints{1, 2}}, {"padding", Ints{0, 1, 2, 1}}, {"groups", std::int64_t{3}}}},
    {"convolution",
     {{1, 2, 20, 30}, {3, 2, 2, 4}},
     {{"strides", Ints{2, 1}}, {"padding", Ints{1, 2, 0, 1}}}},
    {"convolution",
     {{1, 2, 1100}, {4, 1, 5}, {4}},
     {{"padding", Ints{2, 2}}, {"groups", std::int64_t{2}}}},
    {"lstmCell", {{1, 5}, {1, 7}, {1, 7}, {28, 5}, {28, 7}, {28}}, {}},
    {"lstmCell", {{3, 70}, {3, 80}, {3, 80}, {320, 70}, {320, 80}, {320}}, {}},
    {"attention", {{1, 2, 5, 8}, {1, 2, 7, 8}, {1, 2, 7, 8}}, {}},
    {"attention",
     {{2, 3, 70, 16}, {2, 3, 90, 16}, {2, 3, 90, 16}, {1, 1, 70, 90}},
     {{"scale", 0.3}}},
    {"attention", {{1, 2, 1, 8}, {1, 2, 6, 8}, {1, 2, 6, 8}, {1, 6}}, {}, kF32, -20, 2},
    {"relativeShift", {{2, 4, 7}}, {}, kFloats},
    {"relativeShift", {{1, 1, 1}}, {}, kFloats},
    {"pad", {{3, 4}}, {{"padding", Ints{1, 0, 2, 3}}, {"value", 1.5}}, kFloats},
    {"pad", {{2, 10}}, {{"padding", Ints{0, 4, 0, 5}}, {"mode", std::int64_t{1}}}, kFloats},
    {"pad", {{4, 5}}, {{"padding", Ints{2, 1, 3, 2}}, {"mode", std::int64_t{1}}}, kFloats},
    {"frame", {{2, 30}}, {{"length", std::int64_t{8}}, {"hop", std::int64_t{3}}}, kFloats},
    {"glu", {{3, 8}}, {{"axis", std::int64_t{-1}}}, kFloats},
    {"glu", {{6, 5}}, {{"axis", std::int64_t{0}}}, kFloats},
    {"glu", {{40, 70}}, {{"axis", std::int64_t{-1}}}, kFloats, -8, 8},  // vector exponentials
    {"log", {{4, 9}}, {}, kFloats, 0.01, 5},
    {"clamp", {{4, 9}}, {{"minimum", -0.5}, {"maximum", 1.0}}, kFloats},
    {"maximum", {{4, 9}, {1}}, {}, kFloats},
    {"reduceMax",
     {{4, 9}},
     {{"axis", std::int64_t{-1}}, {"keepDimensions", std::int64_t{1}}},
     kFloats},
    {"reduceMean", {{4, 9}}, {{"axis", std::int64_t{0}}}, kFloats},
    {"lengthNormalize", {{2, 3, 10}, {2}}, {}, kF32, -2, 2, {7, 1}},
    {"lengthNormalize", {{1, 4, 6}, {1}}, {}, kF32, -2, 2, {9}},
    {"lengthMask",
     {{3}},
     {{"size", std::int64_t{5}}, {"inside", 1.0}, {"outside", 0.0}},
     kF32,
     -2,
     2,
     {0, 3, 8}},
};

// A two-thread pool and a fixed seed make the random operands the same on every run, so a failure
// reproduces.
class ArchitectureOpsTest : public ::testing::Test {
 protected:
  ThreadPool pool{2};
  std::mt19937 random{99};
};

// The lambda drops the element type, so the reference sees the same inputs whatever type the case
// runs in.
TEST_F(ArchitectureOpsTest, EveryOpMatchesItsReference) {
  expectEveryCaseMatchesItsReference(
      kCases,
      [](const std::string& op, const std::vector<Dense>& inputs, const ops::Attributes& attributes,
         DataType) { return referenceArchitectureOp(op, inputs, attributes); },
      pool, random);
}

// Each refusal is raised by outputType from the operand types alone, before any data exists.
TEST_F(ArchitectureOpsTest, RefusesOperandsThatDoNotFit) {
  struct Refusal {
    std::string op;
    std::vector<ops::TensorType> inputs;
    ops::Attributes attributes;
  };
  const auto f32 = [](Shape s) { return ops::TensorType{DataType::float32, std::move(s)}; };
  // For example, the first convolution's 4 channels split into 2 groups of 2 cannot meet weights
  // that expect 3 per group. A kernel of 5 is longer than an unpadded input of 2. A bias of 2 does
  // not match 3 outputs. The lstmCell's recurrent weights have 4 columns for a hidden state of 3.
  // The attention keys have depth 3 against queries of depth 4. A bias of {3, 4} cannot cover 3
  // queries by 5 keys. The frame of 6 is longer than an input of 5. glu cannot halve an axis of 3.
  const Refusal refusals[] = {
      {"convolution", {f32({1, 4, 9}), f32({6, 3, 3})}, {{"groups", std::int64_t{2}}}},
      {"convolution", {f32({1, 2, 2}), f32({1, 2, 5})}, {}},
      {"convolution", {f32({1, 2, 9}), f32({1, 2, 3})}, {{"strides", Ints{0}}}},
      {"convolution", {f32({1, 2, 9}), f32({3, 2, 3}), f32({2})}, {}},
      {"lstmCell",
       {f32({1, 4}), f32({1, 3}), f32({1, 3}), f32({12, 4}), f32({12, 4}), f32({12})},
       {}},
      {"attention", {f32({1, 2, 3, 4}), f32({1, 2, 5, 3}), f32({1, 2, 5, 3})}, {}},
      {"attention", {f32({1, 2, 3, 4}), f32({1, 2, 5, 4}), f32({1, 2, 5, 4}), f32({3, 4})}, {}},
      {"relativeShift", {f32({3, 4})}, {}},
      {"pad", {f32({3})}, {{"padding", Ints{3, 0}}, {"mode", std::int64_t{1}}}},
      {"pad", {f32({3})}, {{"padding", Ints{-1, 0}}}},
      {"frame", {f32({5})}, {{"length", std::int64_t{6}}, {"hop", std::int64_t{1}}}},
      {"glu", {f32({3})}, {}},
      {"lengthNormalize", {f32({1, 2, 3}), f32({1})}, {}},
      {"lengthMask", {{DataType::int32, {1}}}, {{"size", std::int64_t{0}}}},
  };
  for (const auto& r : refusals) {
    // The streamed op name tells which refusal failed, since the loop reports them all.
    EXPECT_THROW(ops::findOp(r.op)->outputType(r.inputs, r.attributes), ops::OpError) << r.op;
  }
}

}  // namespace
}  // namespace hushscribe::runtime::testing
