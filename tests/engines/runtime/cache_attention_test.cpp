// A decoding step's attention over a cache kept outside the model: it must equal plain attention
// over the cache's filled columns followed by this step's key and value, and must not read the
// columns after them (the test fills those, and the column the step will be written to, with NaN).
#include <gtest/gtest.h>

#include <cmath>

#include "engines/runtime/thread_pool.h"
#include "tests/engines/runtime/op_test_support.h"
#include "tests/engines/runtime/reference_architecture_ops.h"

namespace hushscribe::runtime::testing {
namespace {

// The step's row is heads × depth wide and reads cache rows firstRow to firstRow + width − 1,
// using the first `length` columns. In the second case, width 8 reads rows 8 to 15 of 24, with 5
// filled columns of 9, and the step goes in column 5.
struct CacheCase {
  std::int64_t heads, depth, rows, positions, firstRow, length;
  // cacheType and layout apply to both caches only: q, key, value and the bias are always dense.
  // When biasType is set, a bias of shape [1, positions] is added as the seventh input.
  DataType cacheType;
  std::optional<DataType> biasType;
  Layout layout;
};

// Length 0 attends only to the step itself. Length 6 of 7 puts the step in the last column. The
// large case's width of 512 reads rows 512 to 1023, the cache's last row.
const CacheCase kCases[] = {
    {2, 4, 8, 6, 0, 0, DataType::float16, DataType::float16, Layout::dense},   // first step
    {2, 4, 24, 9, 8, 5, DataType::float16, DataType::float16, Layout::dense},  // a middle layer
    {3, 4, 12, 7, 0, 6, DataType::float16, DataType::float32, Layout::dense},  // last position
    {2, 8, 32, 20, 16, 11, DataType::float32, std::nullopt, Layout::dense},
    {2, 4, 16, 10, 8, 4, DataType::float16, DataType::float16, Layout::strided},
    {2, 4, 16, 10, 4, 7, DataType::float32, DataType::float32, Layout::columnMajor},
    // Enough work to be shared out on the pool.
    {8, 64, 1024, 300, 512, 290, DataType::float16, DataType::float16, Layout::dense},
};

class CacheAttentionTest : public ::testing::Test {
 protected:
  ThreadPool pool{2};
  std::mt19937 random{7};

  // Builds the int32 [1] operand that carries the number of filled cache columns.
  MultiArray length(std::int64_t value) {
    MultiArray array({1}, DataType::int32);
    array.setValue(0, static_cast<double>(value));
    return array;
  }
};

// The [1, heads, count, depth] slice of a cache's rows firstRow.., positions 0 ..< count, with
// `current` [1, width] as position `count`.
Dense headsOf(const MultiArray& cache, const MultiArray& current, std::int64_t firstRow,
              std::int64_t count, std::int64_t heads, std::int64_t depth) {
  const Dense all = toDense(cache), now = toDense(current);
  const std::int64_t positions = cache.shape()[3];
  // The result is laid out as heads, then positions, then depth. This is the [1, heads, count + 1,
  // depth] order the reference attention reads.
  Dense out{{1, heads, count + 1, depth}, {}};
  for (std::int64_t h = 0; h < heads; ++h) {
    // The position j == count is the step itself, taken from `current` rather than the cache.
    for (std::int64_t j = 0; j <= count; ++j) {
      for (std::int64_t i = 0; i < depth; ++i) {
        // Head h's feature i is at h · depth + i in the step's row, and at that offset from
        // firstRow in the cache. For example, firstRow 8, positions 9, h 1, depth 4 and i 2 read
        // the dense cache at (8 + 6) · 9 + j.
        const std::int64_t row = h * depth + i;
        out.values.push_back(
            j < count ? all.values[static_cast<std::size_t>((firstRow + row) * positions + j)]
                      : now.values[static_cast<std::size_t>(row)]);
      }
    }
  }
  return out;
}

TEST_F(CacheAttentionTest, EqualsAttentionOverTheFilledColumnsAndThisStep) {
  for (const auto& c : kCases) {
    const std::int64_t width = c.heads * c.depth;
    const std::string context = "heads " + std::to_string(c.heads) + ", rows from " +
                                std::to_string(c.firstRow) + ", length " +
                                std::to_string(c.length) + ", " + layoutName(c.layout);
    const MultiArray q = randomArray({1, width}, DataType::float32, Layout::dense, random);
    const MultiArray key = randomArray({1, width}, DataType::float32, Layout::dense, random);
    const MultiArray value = randomArray({1, width}, DataType::float32, Layout::dense, random);
    const Shape cacheShape{1, c.rows, 1, c.positions};
    const MultiArray keys = randomArray(cacheShape, c.cacheType, c.layout, random);
    const MultiArray values = randomArray(cacheShape, c.cacheType, c.layout, random);
    // Columns from `length` onward, including the one the step will occupy, become NaN in every
    // row. Any read of them turns the output NaN and the match fails. The index row · positions +
    // j is the same row-major order headsOf uses.
    for (std::int64_t row = 0; row < c.rows; ++row) {
      for (std::int64_t j = c.length; j < c.positions; ++j) {
        keys.setValue(row * c.positions + j, NAN);
        values.setValue(row * c.positions + j, NAN);
      }
    }
    std::vector<MultiArray> inputs{q, keys, values, key, value, length(c.length)};
    // q needs only a new shape: its width already splits head by head.
    std::vector<Dense> reference{{{1, c.heads, 1, c.depth}, toDense(q).values},
                                 headsOf(keys, key, c.firstRow, c.length, c.heads, c.depth),
                                 headsOf(values, value, c.firstRow, c.length, c.heads, c.depth)};
    if (c.biasType) {
      // Some filled positions hidden, as a padding mask hides the prompt's gaps.
      const MultiArray bias = randomArray({1, c.positions}, *c.biasType, Layout::dense, random);
      // Positions 1, 4, 7 and so on are hidden, and so is every column past the step. Only the
      // first length + 1 columns reach the reference, so the later ones just check that the op
      // ignores them. With length 5, columns 1 and 4 are hidden, while the step's column 5 counts.
      for (std::int64_t j = 0; j < c.positions; ++j) {
        if (j % 3 == 1 || j > c.length) bias.setValue(j, -10000);
      }
      inputs.push_back(bias);
      Dense prefix = toDense(bias);
      // The kept prefix covers the filled columns and the step's own, as [1, length + 1], which
      // broadcasts over heads and the single query.
      prefix.values.resize(static_cast<std::size_t>(c.length + 1));
      reference.push_back({{1, c.length + 1}, prefix.values});
    }
    const MultiArray result =
        runOp("cacheAttention", inputs, {{"heads", c.heads}, {"firstRow", c.firstRow}}, pool);
    Dense expected = referenceArchitectureOp("attention", reference, {});
    // Reshaping [1, heads, 1, depth] to [1, width] keeps the value order, so only the shape
    // changes.
    expected.shape = {1, width};
    EXPECT_TRUE(matchesReference(result, expected, context));
  }
}

TEST_F(CacheAttentionTest, RefusesACacheLengthThatLeavesNoRoomForThisStep) {
  const MultiArray row = randomArray({1, 8}, DataType::float32, Layout::dense, random);
  const MultiArray cache = randomArray({1, 8, 1, 5}, DataType::float16, Layout::dense, random);
  // With 5 columns, the step needs a free column, so only lengths 0 to 4 fit. A length of 5 leaves
  // none, and 6 and −1 fall outside the cache.
  for (const std::int64_t bad : {-1, 5, 6}) {
    EXPECT_THROW(runOp("cacheAttention", {row, cache, cache, row, row, length(bad)},
                       {{"heads", std::int64_t{2}}}, pool),
                 ops::OpError)
        << bad;
  }
}

// Each refusal differs from a valid call in one operand or attribute. The first is shown to pass
// with heads(2), so what fails is that difference.
TEST(CacheAttentionTypes, RefusesOperandsThatDoNotFit) {
  const auto t = [](DataType type, Shape shape) { return ops::TensorType{type, std::move(shape)}; };
  const auto row = t(DataType::float32, {1, 8});
  const auto cache = t(DataType::float16, {1, 16, 1, 5});
  const auto length = t(DataType::int32, {1});
  const auto heads = [](std::int64_t h, std::int64_t firstRow = 0) {
    return ops::Attributes{{"heads", h}, {"firstRow", firstRow}};
  };
  struct Refusal {
    std::vector<ops::TensorType> inputs;
    ops::Attributes attributes;
  };
  // Beyond the commented entries, the refusals cover: a values cache of float32 against float16
  // keys, caches whose third axis is 2, a key row of width 4, a float32 length, a bias of 4
  // columns for 5 positions, and int32 caches.
  const Refusal refusals[] = {
      {{row, cache, cache, row, row, length}, heads(3)},     // heads do not divide the width
      {{row, cache, cache, row, row, length}, heads(2, 9)},  // rows past the cache
      {{row, cache, t(DataType::float32, {1, 16, 1, 5}), row, row, length}, heads(2)},
      {{row, t(DataType::float16, {1, 16, 2, 5}), t(DataType::float16, {1, 16, 2, 5}), row, row,
        length},
       heads(2)},
      {{row, cache, cache, t(DataType::float32, {1, 4}), row, length}, heads(2)},
      {{row, cache, cache, row, row, t(DataType::float32, {1})}, heads(2)},
      {{row, cache, cache, row, row, length, t(DataType::float16, {1, 4})}, heads(2)},
      {{row, t(DataType::int32, {1, 16, 1, 5}), t(DataType::int32, {1, 16, 1, 5}), row, row,
        length},
       heads(2)},
  };
  const auto* op = ops::findOp("cacheAttention");
  ASSERT_NE(op, nullptr);
  EXPECT_NO_THROW(op->outputType(refusals[0].inputs, heads(2)));
  for (std::size_t i = 0; i < std::size(refusals); ++i) {
    EXPECT_THROW(op->outputType(refusals[i].inputs, refusals[i].attributes), ops::OpError) << i;
  }
}

}  // namespace
}  // namespace hushscribe::runtime::testing
