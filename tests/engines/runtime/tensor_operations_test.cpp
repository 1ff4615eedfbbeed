/*
 * Checks the tensor operations on strided, padded and reordered layouts against per-lane kernel
 * routines, with exact equality, so each op must read through strides and reproduce the kernels
 * bit for bit. stridedArray builds inputs whose unused buffer elements are NaN, and laneOf and
 * laneStarts read lanes in logical row-major order so expectations do not depend on memory layout.
 * Further tests cover output data types, gather along either axis, int32 and float16 casting
 * rules, and the invalidArgument errors with their message text.
 */
#include "engines/runtime/tensor_operations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "engines/runtime/array_conversions.h"
#include "engines/runtime/float16.h"
#include "engines/runtime/kernels/vector_routines.h"
#include "engines/runtime/runtime_error.h"

namespace hushscribe::runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr float kInf = std::numeric_limits<float>::infinity();

// A float32 array over its own buffer, laid out by `strides` (in elements), holding `values` in
// row-major order of `shape`; the buffer's other elements are NaN, so a read that ignores the
// strides shows.
MultiArray stridedArray(const std::vector<float>& values, const Shape& shape,
                        const Strides& strides) {
  std::int64_t span = 1;
  // Span is the offset of the last element plus one: shape {2, 3} with strides {1, 2} gives 1 + 1
  // + 4 = 6.
  for (std::size_t d = 0; d < shape.size(); ++d) span += (shape[d] - 1) * strides[d];
  auto buffer = std::make_shared<std::vector<float>>(static_cast<std::size_t>(span),
                                                     std::numeric_limits<float>::quiet_NaN());
  // The deleter captures the shared buffer, keeping its memory alive for as long as the array uses
  // it.
  MultiArray array = MultiArray::overMemory(buffer->data(), shape, DataType::float32, strides,
                                            [buffer](void*) mutable { buffer.reset(); });
  for (std::int64_t i = 0; i < array.count(); ++i)
    array.setValue(i, values[static_cast<std::size_t>(i)]);
  return array;
}

std::vector<float> randomLogits(std::size_t n, std::mt19937& random) {
  std::uniform_real_distribution<float> score(-15, 15);
  std::vector<float> x(n);
  // Every seventh score is -infinity so masked logits are covered; the fixed seed makes the values
  // repeatable.
  for (std::size_t i = 0; i < n; ++i) x[i] = i % 7 == 3 ? -kInf : score(random);
  return x;
}

// The lane of `array` through element `start` along `axis`, read element by element.
std::vector<float> laneOf(const MultiArray& array, std::int64_t start, std::size_t axis) {
  // step is the row-major stride of the axis in the logical shape, since value() indexes in
  // logical order regardless of strides.
  std::int64_t step = 1;
  for (std::size_t d = axis + 1; d < array.shape().size(); ++d) step *= array.shape()[d];
  std::vector<float> lane;
  for (std::int64_t j = 0; j < array.shape()[axis]; ++j) {
    lane.push_back(static_cast<float>(array.value(start + j * step)));
  }
  return lane;
}

// The row-major indices of the first element of every lane along `axis`.
std::vector<std::int64_t> laneStarts(const Shape& shape, std::size_t axis) {
  std::int64_t inner = 1;
  for (std::size_t d = axis + 1; d < shape.size(); ++d) inner *= shape[d];
  std::vector<std::int64_t> starts;
  for (std::int64_t i = 0; i < elementCount(shape); ++i) {
    // A position starts a lane when its index along the axis is 0; shape {2, 3, 203} on axis 1
    // gives starts 0 to 202 and 609 to 811.
    if ((i / inner) % shape[axis] == 0) starts.push_back(i);
  }
  return starts;
}

TEST(TensorOperations, GiveThePlainBufferNumbersForEveryLayoutAndAxis) {
  const Shape shape = {2, 3, 203};
  struct Layout {
    const char* name;
    Strides strides;
  };
  // Padded rows leave an 8-element NaN gap after each row; strides {3, 1, 6} store the last axis
  // outermost and exactly fill a 1218-element buffer.
  const std::vector<Layout> layouts = {
      {"dense", {3 * 203, 203, 1}},
      {"padded rows", {3 * 211, 211, 1}},
      {"last axis outermost in memory", {3, 1, 6}},
  };
  std::mt19937 random(5);
  const auto logits = randomLogits(static_cast<std::size_t>(elementCount(shape)), random);
  for (const auto& [name, strides] : layouts) {
    const MultiArray input = stridedArray(logits, shape, strides);
    for (const int axis : {-1, 1, 0}) {
      SCOPED_TRACE(::testing::Message() << name << ", axis " << axis);
      const std::size_t along = axis < 0 ? 2 : static_cast<std::size_t>(axis);
      const MultiArray probabilities = softmax(input, axis);
      const MultiArray logProbabilities = logSoftmax(input, axis);
      const MultiArray running = cumulativeSum(input, axis);
      const MultiArray totals = sum(input, axis);
      const MultiArray best = argmax(input, axis);
      const TopK top = topK(input, 4, axis);
      const MultiArray order = sortedIndices(input, SortOrder::descending, axis);
      // Lane l of the input is paired with the l-th lane start of each reduced or top-k result;
      // all three lists run in row-major order.
      const auto reducedStarts = laneStarts(totals.shape(), along);
      const auto topStarts = laneStarts(top.values.shape(), along);
      const auto starts = laneStarts(shape, along);
      for (std::size_t l = 0; l < starts.size(); ++l) {
        const auto lane = laneOf(input, starts[l], along);
        std::vector<float> expected(lane.size());
        kernels::softmax(lane, expected);
        // ASSERT_EQ compares floats exactly, so the op must match the kernel bit for bit, not just
        // within a tolerance.
        ASSERT_EQ(laneOf(probabilities, starts[l], along), expected);
        kernels::logSoftmax(lane, expected);
        ASSERT_EQ(laneOf(logProbabilities, starts[l], along), expected);
        std::partial_sum(lane.begin(), lane.end(), expected.begin());
        ASSERT_EQ(laneOf(running, starts[l], along), expected);
        ASSERT_EQ(totals.value(reducedStarts[l]), kernels::sum(lane));
        ASSERT_EQ(best.value(reducedStarts[l]), kernels::maximum(lane).index);
        const auto expectedTop = kernels::topK(lane, 4);
        const auto topValues = laneOf(top.values, topStarts[l], along);
        const auto topIndices = laneOf(top.indices, topStarts[l], along);
        for (std::size_t r = 0; r < expectedTop.size(); ++r) {
          ASSERT_EQ(topValues[r], expectedTop[r].value);
          ASSERT_EQ(topIndices[r], expectedTop[r].index);
        }
        const auto sorted = laneOf(order, starts[l], along);
        for (std::size_t r = 0; r + 1 < sorted.size(); ++r) {
          const float a = lane[static_cast<std::size_t>(sorted[r])];
          const float b = lane[static_cast<std::size_t>(sorted[r + 1])];
          // Descending order with ties broken by the lower index first, so the sort must be
          // stable.
          ASSERT_TRUE(a > b || (a == b && sorted[r] < sorted[r + 1])) << r;
        }
      }
      // The inputs are left as they were.
      ASSERT_EQ(laneOf(input, 0, 2), std::vector<float>(logits.begin(), logits.begin() + 203));
    }
  }
}

TEST(TensorOperations, AnswerInTheInputsFloatingPointType) {
  const std::vector<float> scores = {0.5f, -1.25f, 3, -kInf};
  for (const DataType type : {DataType::float16, DataType::float64}) {
    const MultiArray input = cast(fromVector<float>(scores, {1, 1, 4}), type);
    const MultiArray probabilities = softmax(input);
    ASSERT_EQ(probabilities.dataType(), type);
    std::vector<float> expected(4);
    kernels::softmax(scores, expected);
    for (std::size_t i = 0; i < 4; ++i) {
      // float16 outputs are compared with the float kernel result rounded to half; float64 outputs
      // must equal the float result exactly.
      const double reference =
          type == DataType::float16 ? halfToFloat(floatToHalf(expected[i])) : expected[i];
      EXPECT_EQ(probabilities.value(static_cast<std::int64_t>(i)), reference);
    }
    EXPECT_EQ(topK(input, 2).values.dataType(), type);
    EXPECT_EQ(topK(input, 2).indices.dataType(), DataType::int32);
    // k larger than the lane returns every element, with the -infinity score last.
    EXPECT_THAT(toVector<std::int32_t>(topK(input, 9).indices), ElementsAre(2, 0, 1, 3));
    EXPECT_EQ(argmax(input).dataType(), DataType::int32);
  }
  // log(0) gives -infinity and the log of a negative number gives NaN, rather than an error.
  EXPECT_THAT(toVector<float>(logarithm(fromVector<float>(std::vector<float>{1, 0, -1}, {3}))),
              ElementsAre(0.0f, -kInf, ::testing::IsNan()));
}

TEST(TensorOperations, GatherTakesAlongTheAxisThroughStrides) {
  // [[10, 11, 12], [20, 21, 22]] with its rows laid out as columns in memory.
  const MultiArray input = stridedArray({10, 11, 12, 20, 21, 22}, {2, 3}, {1, 2});
  const std::vector<std::int32_t> picks = {2, 2, 0, 1, 0, 1};
  const MultiArray indices = fromVector<std::int32_t>(picks, {2, 3});
  // Along axis 1 each output takes input[r][indices[r][c]]: row 0 picks columns 2, 2, 0, giving
  // 12, 12, 10.
  EXPECT_THAT(toVector<float>(gather(input, indices, 1)), ElementsAre(12, 12, 10, 21, 20, 21));
  const MultiArray firstRow = fromVector<std::int32_t>(std::vector<std::int32_t>{1, 0, 1}, {1, 3});
  // Along axis 0 each output takes input[indices[0][c]][c]: rows 1, 0, 1 give 20, 11, 22.
  EXPECT_THAT(toVector<float>(gather(input, firstRow, 0)), ElementsAre(20, 11, 22));
  // The Whisper sampler's use: the id of the chosen top-k candidate.
  const TopK top = topK(input, 2);
  // Both rows rank columns 2 then 1, so picking rank 1 in row 0 and rank 0 in row 1 gives ids 1
  // and 2.
  EXPECT_THAT(toVector<std::int32_t>(gather(
                  top.indices, fromVector<std::int32_t>(std::vector<std::int32_t>{1, 0}, {2, 1}))),
              ElementsAre(1, 2));
}

TEST(TensorOperations, RefuseWhatTheyCannotDo) {
  const MultiArray scores = fromVector<float>(std::vector<float>{1, 2, 3, 4, 5, 6}, {2, 3});
  const MultiArray ids = fromVector<std::int32_t>(std::vector<std::int32_t>{0, 1, 2}, {3});
  const MultiArray empty(Shape{2, 0}, DataType::float32);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {"axis past the rank", [&] { softmax(scores, 2); },
       "axis 2 is outside an array of shape [2, 3]"},
      {"axis before the first", [&] { sum(scores, -3); }, "axis -3 is outside"},
      {"integer scores", [&] { softmax(ids); },
       "needs a float16, float32 or double array, not int32"},
      {"no candidates", [&] { topK(scores, 0); }, "k is 0"},
      {"an empty lane", [&] { argmax(empty); }, "is empty"},
      {"float indices", [&] { gather(scores, scores); }, "needs int32 indices, not float32"},
      {"indices of another rank", [&] { gather(scores, ids); },
       "do not fit an array of shape [2, 3]"},
      {"an index past the axis",
       [&] {
         gather(scores, fromVector<std::int32_t>(std::vector<std::int32_t>{0, 3}, {2, 1}));
       },
       "index 3 is outside axis 1"},
      {"a negative index",
       [&] {
         gather(scores, fromVector<std::int32_t>(std::vector<std::int32_t>{-1, 0}, {2, 1}));
       },
       "index -1 is outside"},
      {"too few values",
       [&] {
         fromVector<float>(std::vector<float>{1, 2}, {3});
       },
       "2 values do not fill an array of shape [3]"},
  };
  // A case passes only if it throws a RuntimeError of kind invalidArgument whose message contains
  // the expected text; returning normally is recorded as a failure.
  for (const auto& [name, call, problem] : cases) {
    try {
      call();
      ADD_FAILURE() << name << " was accepted";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.kind(), RuntimeError::Kind::invalidArgument) << name;
      EXPECT_THAT(error.what(), HasSubstr(problem)) << name;
    }
  }
}

TEST(ArrayConversions, CastAndCopyThroughStridesByTheElementRules) {
  // [[1.5, -2.7], [70000, NaN]] stored column by column.
  const MultiArray input = stridedArray(
      {1.5f, -2.7f, 70000.0f, std::numeric_limits<float>::quiet_NaN()}, {2, 2}, {1, 2});
  // Reading as int32 truncates toward zero (-2.7 gives -2), and NaN becomes 0; both the read and
  // the cast keep the logical order through the column-major strides.
  EXPECT_THAT(toVector<std::int32_t>(input), ElementsAre(1, -2, 70000, 0));
  EXPECT_THAT(toVector<std::int32_t>(cast(input, DataType::int32)), ElementsAre(1, -2, 70000, 0));
  const MultiArray half = cast(input, DataType::float16);
  EXPECT_EQ(half.dataType(), DataType::float16);
  EXPECT_TRUE(half.view().isContiguous());
  // 70000 is above the float16 range and becomes infinity, while NaN stays NaN.
  EXPECT_THAT(toVector<float>(half),
              ElementsAre(1.5f, halfToFloat(floatToHalf(-2.7f)), kInf, ::testing::IsNan()));
  // Out-of-range doubles saturate at the int32 limits, and -0.99 truncates to 0.
  const MultiArray huge = fromVector<double>(std::vector<double>{3e9, -3e9, -0.99}, {3});
  EXPECT_THAT(toVector<std::int32_t>(cast(huge, DataType::int32)),
              ElementsAre(std::numeric_limits<std::int32_t>::max(),
                          std::numeric_limits<std::int32_t>::min(), 0));
  const std::vector<std::int32_t> ids = {16777217, -5};
  // 16777217 cannot be held exactly by a float32, so this checks that int32 values convert
  // straight to double.
  EXPECT_THAT(toVector<double>(fromVector<std::int32_t>(ids, {2})), ElementsAre(16777217.0, -5.0));
  // bfloat16 is rejected as a cast target.
  EXPECT_THROW(cast(input, DataType::bfloat16), RuntimeError);
}

}  // namespace
}  // namespace hushscribe::runtime
