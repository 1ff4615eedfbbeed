// Weights kept in float16, bfloat16 and int8: conversions, products of one row (read in place) and
// of many rows (packed at load) against a double-precision reference, and the rule that only a
// product's weights may have a storage type.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <span>

#include "engines/runtime/bfloat16.h"
#include "engines/runtime/execution_plan.h"
#include "engines/runtime/float16.h"
#include "engines/runtime/format/model_file.h"
#include "engines/runtime/graph_builder.h"
#include "engines/runtime/kernels/bfloat16_rows.h"
#include "engines/runtime/kernels/gemm.h"
#include "engines/runtime/kernels/int8_rows.h"
#include "engines/runtime/model.h"
#include "engines/runtime/runtime_error.h"
#include "engines/runtime/thread_pool.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::runtime {
namespace {

using hushscribe::testing::TemporaryFolder;

TEST(Bfloat16Test, RoundsToNearestEvenAndWidensExactly) {
  struct Case {
    std::uint32_t input;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {0x3F800000u, 0x3F80},  // 1
      {0x3F808000u, 0x3F80},  // halfway, even below: stays
      {0x3F818000u, 0x3F82},  // halfway, odd below: rounds up
      {0x3F808001u, 0x3F81},  // just above halfway
      {0x7F7FFFFFu, 0x7F80},  // the largest float rounds to infinity
      {0x80000000u, 0x8000},  // -0 keeps its sign
      {0x00000001u, 0x0000},  // the smallest subnormal rounds to zero
      {0xFF800000u, 0xFF80},  // -infinity
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floatToBfloat16(std::bit_cast<float>(c.input)), c.expected) << std::hex << c.input;
  }
  const std::uint16_t nan = floatToBfloat16(std::bit_cast<float>(0x7F800001u));
  EXPECT_TRUE(std::isnan(bfloat16ToFloat(nan)));  // a signalling payload that truncation would lose
  for (std::uint32_t bits = 0; bits < 0x10000u; bits += 7) {
    const auto b = static_cast<std::uint16_t>(bits);
    if (!std::isnan(bfloat16ToFloat(b))) {
      EXPECT_EQ(floatToBfloat16(bfloat16ToFloat(b)), b);
    }
  }
}

TEST(Bfloat16Test, RowsRoundBitForBitAsSingleValuesDo) {
  // Ties both ways, carries into the exponent and to infinity, NaNs whose payload sits only in
  // the dropped bits, subnormals, and a spread of ordinary values; 16-wide blocks and a tail, so
  // that a lane out of order or a NaN rounded as a number shows.
  std::vector<std::uint32_t> patterns{0x3F800000u, 0x3F808000u, 0x3F818000u, 0x3F808001u,
                                      0x3FFFFFFFu, 0x7F7FFFFFu, 0x7F800000u, 0xFF800000u,
                                      0x7F800001u, 0xFF800001u, 0x7FC00000u, 0x80000000u,
                                      0x00018000u, 0x807FFFFFu, 0xBF7F8000u, 0x4049FFFFu};
  std::mt19937 random(7);
  for (int i = 0; i < 91; ++i) patterns.push_back(static_cast<std::uint32_t>(random()));
  std::vector<float> values(patterns.size());
  std::transform(patterns.begin(), patterns.end(), values.begin(),
                 [](std::uint32_t bits) { return std::bit_cast<float>(bits); });
  std::vector<std::uint16_t> rounded(values.size());
  kernels::roundToBfloat16(values.data(), rounded.data(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(rounded[i], floatToBfloat16(values[i])) << i << " " << std::hex << patterns[i];
  }
}

// x [rows, k] · Wᵀ + bias for W [n, k] kept in `storage`, built as a model, against a reference
// in double precision with the weights as stored. The bound follows the arithmetic: float32
// sums; bfloat16-rounded rows (relative 2^-8 per product); int8 rows (half a step per element).
class ReducedProductTest : public ::testing::Test {
 protected:
  struct Product {
    std::vector<float> rows, weights, bias;  // weights as stored, widened
    std::vector<float> scales;               // int8
  };

  // `spread`: rows of magnitudes 2^-8 to 2^8 in turn, so that a row given another row's scale
  // is wrong far beyond the bound.
  MultiArray run(DataType storage, std::int64_t rows, std::int64_t k, std::int64_t n,
                 Product& product, bool spread = false) {
    std::mt19937 random(static_cast<unsigned>(rows * 131 + k * 7 + n));
    std::uniform_real_distribution<float> uniform(-1, 1);
    product.rows.resize(static_cast<std::size_t>(rows * k));
    for (std::size_t i = 0; i < product.rows.size(); ++i) {
      const auto row = static_cast<int>(i / static_cast<std::size_t>(k));
      product.rows[i] = spread ? std::ldexp(uniform(random), row % 17 - 8) : uniform(random);
    }
    product.bias.resize(static_cast<std::size_t>(n));
    for (auto& v : product.bias) v = uniform(random);
    product.weights.resize(static_cast<std::size_t>(n * k));
    GraphBuilder g;
    const auto x = g.input("x", DataType::float32, {rows, k});
    const auto bias =
        g.constant("bias", {n}, std::vector<double>(product.bias.begin(), product.bias.end()));
    GraphBuilder::Value y{};
    if (storage == DataType::int8) {
      std::vector<std::int8_t> stored(product.weights.size());
      product.scales.resize(static_cast<std::size_t>(n));
      for (std::size_t j = 0; j < product.scales.size(); ++j)
        product.scales[j] = 0.01f * (1 + j % 5);
      for (std::size_t i = 0; i < stored.size(); ++i) {
        stored[i] = static_cast<std::int8_t>(random() % 255 - 127);
        product.weights[i] = stored[i] * product.scales[i / static_cast<std::size_t>(k)];
      }
      y = g.quantizedLinear(
          x, g.constant("w", DataType::int8, {n, k}, std::as_bytes(std::span(stored))),
          g.constant("scales", {n},
                     std::vector<double>(product.scales.begin(), product.scales.end())),
          bias);
    } else {
      std::vector<std::uint16_t> stored(product.weights.size());
      for (std::size_t i = 0; i < stored.size(); ++i) {
        const float w = uniform(random);
        stored[i] = storage == DataType::float16 ? floatToHalf(w) : floatToBfloat16(w);
        product.weights[i] =
            storage == DataType::float16 ? halfToFloat(stored[i]) : bfloat16ToFloat(stored[i]);
      }
      y = g.linear(x, g.constant("w", storage, {n, k}, std::as_bytes(std::span(stored))), bias);
    }
    g.output("y", y);
    g.save(folder_.path() / "Product.mlmodelc");
    const auto model = Model::load(folder_.path() / "Product.mlmodelc");
    const MultiArray input({rows, k}, DataType::float32);
    std::copy(product.rows.begin(), product.rows.end(), static_cast<float*>(input.dataPointer()));
    return arraysOf(*model->predict(DictionaryFeatureProvider({{"x", input}}))).at("y");
  }

  TemporaryFolder folder_;
};

TEST_F(ReducedProductTest, OneAndManyRowsMatchTheReferenceWithinTheirArithmetic) {
  struct Case {
    DataType storage;
    std::int64_t rows, k, n;
    bool spread = false;
  };
  const Case cases[] = {
      {DataType::float16, 1, 67, 45},        {DataType::float16, 37, 64, 300},
      {DataType::bfloat16, 1, 67, 45},       {DataType::bfloat16, 2, 100, 33},
      {DataType::bfloat16, 190, 256, 96},    {DataType::int8, 1, 67, 45},
      {DataType::int8, 3, 40, 17},           {DataType::int8, 190, 256, 96},
      {DataType::int8, 1, 3000, 5},          {DataType::int8, 1, 20000, 3},
      {DataType::int8, 190, 64, 1024},  // rows in several chunks, the last one short
      {DataType::int8, 190, 64, 1024, true}, {DataType::int8, 37, 300, 200, true},
  };
  for (const auto& c : cases) {
    Product p;
    const MultiArray actual = run(c.storage, c.rows, c.k, c.n, p, c.spread);
    ASSERT_EQ(actual.shape(), (Shape{c.rows, c.n}));
    int wrong = 0;
    for (std::int64_t i = 0; i < c.rows; ++i) {
      double rowLargest = 0;
      for (std::int64_t q = 0; q < c.k; ++q) {
        rowLargest =
            std::max(rowLargest, std::fabs(double{p.rows[static_cast<std::size_t>(i * c.k + q)]}));
      }
      for (std::int64_t j = 0; j < c.n; ++j) {
        double expected = p.bias[static_cast<std::size_t>(j)], magnitude = 0, weights = 0;
        for (std::int64_t q = 0; q < c.k; ++q) {
          const double a = p.rows[static_cast<std::size_t>(i * c.k + q)];
          const double w = p.weights[static_cast<std::size_t>(j * c.k + q)];
          expected += a * w;
          magnitude += std::fabs(a * w);
          weights += std::fabs(w);
        }
        double bound = 1e-5 * (1 + magnitude);
        // A product of many rows may multiply in the narrower arithmetic; one row never does.
        if (c.storage == DataType::bfloat16 && c.rows > 1) bound += std::ldexp(magnitude, -8);
        if (c.storage == DataType::int8 && c.rows > 1) bound += 0.5 * rowLargest / 127 * weights;
        // One row may meet int8 weights rounded to 16-bit integers, over the widest range whose
        // sums cannot overflow.
        const double rowSteps = std::min(32767.0, std::floor(2147483647.0 / (127.0 * c.k)));
        if (c.storage == DataType::int8 && c.rows == 1)
          bound += 0.5 * rowLargest / rowSteps * weights;
        const double got = actual.value(i * c.n + j);
        if (!(std::fabs(got - expected) <= bound) && wrong++ < 3) {
          ADD_FAILURE() << dataTypeName(c.storage) << " " << c.rows << "x" << c.k << "x" << c.n
                        << " at (" << i << ", " << j << "): " << got << ", expected " << expected
                        << " ± " << bound;
        }
      }
    }
  }
}

// Activations, scalings and residual additions folded into the products that precede them give
// the same bits as the steps run one by one (kept apart here by making each product a model
// output too).
TEST_F(ReducedProductTest, FusedEpiloguesGiveTheBitsOfTheSeparateSteps) {
  const std::int64_t rows = 200;
  for (const DataType storage : {DataType::float32, DataType::bfloat16, DataType::int8}) {
    // int8 products this wide take their rows in several chunks, each with its own epilogue.
    const std::int64_t width = storage == DataType::int8 ? 1024 : 128;
    const auto build = [&](bool keepApart, const std::string& name) {
      std::mt19937 random(11);
      std::uniform_real_distribution<float> uniform(-0.2f, 0.2f);
      GraphBuilder g;
      const auto x = g.input("x", DataType::float32, {rows, width});
      int layer = 0;
      const auto product = [&](GraphBuilder::Value in) {
        const std::string id = std::to_string(layer++);
        std::vector<double> bias(static_cast<std::size_t>(width));
        for (auto& b : bias) b = uniform(random);
        const auto b = g.constant("b" + id, {width}, bias);
        GraphBuilder::Value p{};
        if (storage == DataType::int8) {
          std::vector<std::int8_t> w(static_cast<std::size_t>(width * width));
          for (auto& v : w) v = static_cast<std::int8_t>(random() % 255 - 127);
          p = g.quantizedLinear(
              in, g.constant("w" + id, DataType::int8, {width, width}, std::as_bytes(std::span(w))),
              g.constant("s" + id, {width}, std::vector<double>(width, 0.002)), b);
        } else {
          std::vector<float> w(static_cast<std::size_t>(width * width));
          for (auto& v : w) v = uniform(random);
          std::vector<std::uint16_t> narrow(w.size());
          floatsToBfloat16s(w.data(), narrow.data(), narrow.size());
          const auto weights = storage == DataType::float32
                                   ? g.constant("w" + id, DataType::float32, {width, width},
                                                std::as_bytes(std::span(w)))
                                   : g.constant("w" + id, DataType::bfloat16, {width, width},
                                                std::as_bytes(std::span(narrow)));
          p = g.linear(in, weights, b);
        }
        if (keepApart) g.output("p" + id, p);
        return p;
      };
      const auto r = g.relu(product(x));
      const auto y = g.add(r, g.gelu(product(r)));
      const auto z = g.add(g.silu(product(y)), y);
      const auto half = g.constant("half", {1}, std::vector<double>{0.5});
      g.output("z", g.add(g.mul(product(z), half), z));
      g.save(folder_.path() / name);
      return format::readModelFile(folder_.path() / name);
    };
    const ExecutionPlan fused(build(false, "Fused.mlmodelc"));
    const ExecutionPlan apart(build(true, "Apart.mlmodelc"));
    EXPECT_EQ(fused.fusedSteps(), 7u) << dataTypeName(storage);
    EXPECT_EQ(apart.fusedSteps(), 0u);
    MultiArray x({rows, width}, DataType::float32);
    for (std::int64_t i = 0; i < x.count(); ++i) x.setValue(i, std::sin(0.37 * i));
    const DictionaryFeatureProvider input({{"x", x}});
    const MultiArray a = fused.run(input, {}, ThreadPool::shared(), "Fused").at("z");
    const MultiArray b = apart.run(input, {}, ThreadPool::shared(), "Apart").at("z");
    for (std::int64_t i = 0; i < a.count(); ++i) {
      ASSERT_EQ(a.value(i), b.value(i)) << dataTypeName(storage) << " at " << i;
    }
  }
}

TEST(Int8RowsTest, QuantisesToNearestEvenStepsOfEachRowsLargestMagnitude) {
  // 71 = two vector blocks and a tail; halfway values sit in both.
  const std::int64_t k = 71;
  std::vector<float> rows(static_cast<std::size_t>(3 * k), 0.0f);
  const float halfway[] = {0.5f, 1.5f, -2.5f, 3.5f};
  for (std::int64_t p = 0; p < k; ++p) {
    rows[static_cast<std::size_t>(p)] = halfway[p % 4];                          // steps of 1
    rows[static_cast<std::size_t>(k + p)] = 0.02f * static_cast<float>(p - 35);  // ±0.7 at most
  }
  rows[0] = 127;  // row 0's largest magnitude: its scale is exactly 1
  std::vector<std::int8_t> quantized(rows.size());
  std::vector<float> scales(3);
  kernels::quantizeRows(rows.data(), 3, k, quantized.data(), scales.data());
  EXPECT_EQ(scales[0], 1.0f);
  EXPECT_EQ(scales[2], 1.0f);  // a row of zeros
  for (std::int64_t p = 1; p < k; ++p) {
    EXPECT_EQ(quantized[static_cast<std::size_t>(p)], std::nearbyint(halfway[p % 4])) << p;
  }
  EXPECT_FLOAT_EQ(scales[1], 0.7f / 127);
  for (std::int64_t p = 0; p < k; ++p) {
    const float value = rows[static_cast<std::size_t>(k + p)];
    EXPECT_EQ(quantized[static_cast<std::size_t>(k + p)],
              std::clamp(std::nearbyint(value / scales[1]), -127.0f, 127.0f))
        << p;
  }

  // Nine columns: one vector block and a tail.
  const float sums[9] = {1, -4, 12, 2, 10, 12, 14, 16, -72};
  const float columnScales[9] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.25f};
  const float bias[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const float rowScales[2] = {2, 0.25f};
  float out[18];
  std::copy(sums, sums + 9, out);
  std::copy(sums, sums + 9, out + 9);
  kernels::scaleRows(out, 2, 9, rowScales, columnScales, bias);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 9; ++j) {
      EXPECT_EQ(out[i * 9 + j], sums[j] * rowScales[i] * columnScales[j] + 1) << j;
    }
  }
}

// The longest rows whose 16-bit rounding still pays, at full magnitude against the largest int8
// weights, sum without leaving the 32-bit range.
TEST(Int8RowTest, LongRowsAtFullMagnitudeDoNotOverflow) {
  if (!kernels::hasReducedWeightsKernel()) GTEST_SKIP() << "no vector kernels on this CPU";
  for (const std::int64_t k : {640, 4096, 16000}) {
    const std::vector<float> row(static_cast<std::size_t>(k), -1.0f);
    const std::vector<std::int8_t> weights(static_cast<std::size_t>(2 * k), 127);
    const float scales[2] = {0.5f, 1.0f};
    float c[2] = {};
    kernels::rowTimesReducedWeights(
        {row.data(), weights.data(), kernels::WeightStorage::int8, k, k, 2, scales, nullptr, c});
    EXPECT_NEAR(c[0], -63.5 * static_cast<double>(k), 1e-5 * 63.5 * k) << k;
    EXPECT_NEAR(c[1], -127.0 * static_cast<double>(k), 1e-5 * 127 * k) << k;
  }
}

TEST(WeightStorageTest, OnlyAProductsWeightsMayHaveAStorageType) {
  GraphBuilder g;
  EXPECT_THROW(g.input("x", DataType::bfloat16, {4}), ops::OpError);
  const std::int8_t values[4] = {1, 2, 3, 4};
  const auto weights = g.constant("w", DataType::int8, {2, 2}, std::as_bytes(std::span(values)));
  EXPECT_THROW(g.relu(weights), ops::OpError);
  const auto x = g.input("x", DataType::float32, {1, 2});
  EXPECT_THROW(g.linear(weights, x), ops::OpError);  // weights in the rows' place
  EXPECT_THROW(g.linear(x, weights), ops::OpError);  // int8 needs its scales: quantizedMatmul
  EXPECT_THROW(MultiArray({2}, DataType::int8), RuntimeError);
}

}  // namespace
}  // namespace hushscribe::runtime
