// LSTM cells whose weights are kept in float16, bfloat16 or int8, loaded as a model and run as a
// decoding step runs them, against the double-precision step over the weights as stored.
#include <gtest/gtest.h>

#include <random>
#include <span>

#include "engines/runtime/bfloat16.h"
#include "engines/runtime/float16.h"
#include "engines/runtime/graph_builder.h"
#include "engines/runtime/model.h"
#include "tests/engines/runtime/reference_architecture_ops.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::runtime::testing {
namespace {

// A weight matrix [rows, columns] as stored, and its values widened (int8 times its row's scale).
struct StoredWeights {
  // weights is the constant as stored in the graph; scales is set only for int8 storage; widened
  // holds the float values the reference step multiplies by.
  GraphBuilder::Value weights;
  std::optional<GraphBuilder::Value> scales;
  Dense widened;
};

// Draws weights and adds them to the graph in the chosen storage type. It records in widened the
// value each entry takes once read back, so the reference sees the weights after their rounding or
// quantization, not the values drawn.
StoredWeights storeWeights(GraphBuilder& g, const std::string& name, DataType storage,
                           std::int64_t rows, std::int64_t columns, std::mt19937& random) {
  std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
  StoredWeights w;
  w.widened.shape = {rows, columns};
  const auto count = static_cast<std::size_t>(rows * columns);
  if (storage == DataType::int8) {
    std::vector<std::int8_t> stored(count);
    std::vector<double> scales(static_cast<std::size_t>(rows));
    // One scale per row, each within 0.002 ± 0.0003.
    for (std::size_t r = 0; r < scales.size(); ++r) scales[r] = 0.002 + 0.001 * uniform(random);
    for (std::size_t i = 0; i < count; ++i) {
      // random() % 255 lies in 0..254, so after subtracting 127 and casting, the stored value lies
      // in -127..127.
      stored[i] = static_cast<std::int8_t>(random() % 255 - 127);
      // The matrix is row-major, so entry i belongs to row i / columns and takes that row's scale.
      w.widened.values.push_back(stored[i] *
                                 static_cast<float>(scales[i / static_cast<std::size_t>(columns)]));
    }
    w.weights = g.constant(name, DataType::int8, {rows, columns}, std::as_bytes(std::span(stored)));
    w.scales = g.constant(name + ".scales", {rows}, scales);
    return w;
  }
  // For float16 and bfloat16, each drawn float is narrowed and then widened again, giving the
  // exact value the stored 16 bits hold.
  std::vector<std::uint16_t> stored(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float v = uniform(random);
    stored[i] = storage == DataType::float16 ? floatToHalf(v) : floatToBfloat16(v);
    w.widened.values.push_back(storage == DataType::float16 ? halfToFloat(stored[i])
                                                            : bfloat16ToFloat(stored[i]));
  }
  w.weights = g.constant(name, storage, {rows, columns}, std::as_bytes(std::span(stored)));
  return w;
}

// Fills a float32 array uniformly in [-1, 1) by writing straight into its data.
MultiArray randomArray(const Shape& shape, std::mt19937& random) {
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  MultiArray array(shape, DataType::float32);
  auto* data = static_cast<float*>(array.dataPointer());
  for (std::int64_t i = 0; i < array.count(); ++i) data[i] = uniform(random);
  return array;
}

// Vector lengths with and without tails, one and two rows, and the decoder's own size.
struct LstmCase {
  std::int64_t batch, inputs, hidden;
  DataType storage;
};
const LstmCase kLstmCases[] = {
    {1, 5, 7, DataType::float16},   {1, 5, 7, DataType::bfloat16},   {1, 5, 7, DataType::int8},
    {2, 70, 80, DataType::float16}, {1, 96, 64, DataType::bfloat16}, {2, 70, 80, DataType::int8},
    {1, 640, 640, DataType::int8},
};

TEST(LstmWeightsTest, NarrowWeightsGiveTheStepOfTheirValuesAsStored) {
  hushscribe::testing::TemporaryFolder folder;
  for (const auto& c : kLstmCases) {
    const std::string label = dataTypeName(c.storage) + " " + std::to_string(c.batch) + "x" +
                              std::to_string(c.inputs) + "x" + std::to_string(c.hidden);
    // The seed depends only on the sizes, so cases of equal sizes with different storage start
    // from the same seed; for example, 5 inputs and 7 hidden give 5 * 31 + 7 = 162.
    std::mt19937 random(static_cast<unsigned>(c.inputs * 31 + c.hidden));
    GraphBuilder g;
    const auto x = g.input("x", DataType::float32, {c.batch, c.inputs});
    const auto h = g.input("h", DataType::float32, {c.batch, c.hidden});
    const auto cell = g.input("c", DataType::float32, {c.batch, c.hidden});
    // Both matrices have 4 * hidden rows, one block of hidden rows for each of the cell's four
    // gates, and the bias matches that length.
    const StoredWeights wInput = storeWeights(g, "wi", c.storage, 4 * c.hidden, c.inputs, random);
    const StoredWeights wRecurrent =
        storeWeights(g, "wr", c.storage, 4 * c.hidden, c.hidden, random);
    const MultiArray bias = randomArray({4 * c.hidden}, random);
    const auto biasValue = g.constant("bias", bias);
    // Only int8 storage sets scales, so only int8 weights go through the quantized cell, with one
    // scale vector for each matrix.
    g.output("state", wInput.scales
                          ? g.quantizedLstmCell(x, h, cell, wInput.weights, wRecurrent.weights,
                                                biasValue, *wInput.scales, *wRecurrent.scales)
                          : g.lstmCell(x, h, cell, wInput.weights, wRecurrent.weights, biasValue));
    // The case's index in the table names its model folder, so each case is saved and loaded
    // separately.
    const auto path = folder.path() / (std::to_string(&c - kLstmCases) + ".mlmodelc");
    g.save(path);
    const auto model = Model::load(path);
    const MultiArray xs = randomArray({c.batch, c.inputs}, random);
    const MultiArray hs = randomArray({c.batch, c.hidden}, random);
    const MultiArray cs = randomArray({c.batch, c.hidden}, random);
    const auto got =
        arraysOf(*model->predict(DictionaryFeatureProvider({{"x", xs}, {"h", hs}, {"c", cs}})))
            .at("state");
    // The reference gets the widened weights and no scales, so the int8 cell is checked against
    // weights with their row scales already applied.
    const Dense expected = referenceArchitectureOp(
        "lstmCell",
        {toDense(xs), toDense(hs), toDense(cs), wInput.widened, wRecurrent.widened, toDense(bias)},
        {});
    // float32 sums of exactly widened weights; int8 meets a row rounded to 16 bits.
    const double tolerance = c.storage == DataType::int8 ? 2e-4 : 2e-5;
    ASSERT_EQ(got.shape(), expected.shape) << label;
    // Counts the mismatches in this case so that at most three of them are reported.
    int wrong = 0;
    for (std::size_t i = 0; i < expected.values.size(); ++i) {
      const double value = got.value(static_cast<std::int64_t>(i));
      // The negated comparison also counts a NaN result as wrong, since every comparison with NaN
      // is false.
      if (!(std::fabs(value - expected.values[i]) <= tolerance) && wrong++ < 3) {
        ADD_FAILURE() << label << " at " << i << ": " << value << ", expected "
                      << expected.values[i];
      }
    }
  }
}

TEST(LstmWeightsTest, RefusesInt8WeightsWithoutScalesAndMixedWeights) {
  const auto type = [](DataType t, Shape s) { return ops::TensorType{t, std::move(s)}; };
  const auto f32 = [&](Shape s) { return type(DataType::float32, std::move(s)); };
  // These are refused: int8 weights without scales; bfloat16 input weights mixed with int8
  // recurrent ones; float32 weights given scales; a recurrent scale vector of 4 entries against 12
  // rows; and a bfloat16 x with bfloat16 weights.
  const std::vector<ops::TensorType> refusals[] = {
      {f32({1, 4}), f32({1, 3}), f32({1, 3}), type(DataType::int8, {12, 4}),
       type(DataType::int8, {12, 3}), f32({12})},
      {f32({1, 4}), f32({1, 3}), f32({1, 3}), type(DataType::bfloat16, {12, 4}),
       type(DataType::int8, {12, 3}), f32({12}), f32({12}), f32({12})},
      {f32({1, 4}), f32({1, 3}), f32({1, 3}), f32({12, 4}), f32({12, 3}), f32({12}), f32({12}),
       f32({12})},
      {f32({1, 4}), f32({1, 3}), f32({1, 3}), type(DataType::int8, {12, 4}),
       type(DataType::int8, {12, 3}), f32({12}), f32({12}), f32({4})},
      {type(DataType::bfloat16, {1, 4}), f32({1, 3}), f32({1, 3}),
       type(DataType::bfloat16, {12, 4}), type(DataType::bfloat16, {12, 3}), f32({12})},
  };
  const auto* op = ops::findOp("lstmCell");
  for (const auto& inputs : refusals) {
    EXPECT_THROW(ops::inferOutputType(*op, inputs, {}), ops::OpError) << inputs.size();
  }
}

}  // namespace
}  // namespace hushscribe::runtime::testing
