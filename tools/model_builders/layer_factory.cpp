/*
 * Builds graph constants and common layers for the model builders. Weights come from a
 * WeightSource, such as a seeded random source or a checkpoint, requested by name, shape and draw.
 * Computed constants pass through the source's fixed, which may replace them. Matrices are stored
 * as float32, float16, bfloat16, or int8 with per-row scales. project and lstmCell choose the
 * plain or quantized graph operation depending on whether scales were made.
 */
#include "tools/model_builders/layer_factory.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>

#include "engines/runtime/bfloat16.h"
#include "engines/runtime/float16.h"
#include "tools/model_builders/audio_features.h"

namespace hushscribe::model_builders {

using runtime::DataType;
using runtime::MultiArray;
using runtime::Shape;

// Matching is exact, so any other spelling, including a different case, throws.
Precision parsePrecision(const std::string& text) {
  if (text == "f32") return Precision::f32;
  if (text == "f16") return Precision::f16;
  if (text == "bf16") return Precision::bf16;
  if (text == "int8") return Precision::int8;
  throw std::invalid_argument("unknown precision \"" + text + "\" (f32, f16, bf16 or int8)");
}

// Delegates with a seeded random source.
LayerFactory::LayerFactory(runtime::GraphBuilder& graph, Precision precision, std::uint64_t seed)
    : LayerFactory(graph, precision, std::make_shared<RandomWeights>(seed)) {}

LayerFactory::LayerFactory(runtime::GraphBuilder& graph, Precision precision,
                           std::shared_ptr<WeightSource> source)
    : graph_(graph), precision_(precision), source_(std::move(source)) {}

LayerFactory::Value LayerFactory::random(const std::string& name, const Shape& shape,
                                         double scale) {
  // Always stored as float32, whichever source supplies the values.
  return given(name, shape, source_->weights(name, shape, {0, scale}));
}

LayerFactory::Value LayerFactory::filled(const std::string& name, const Shape& shape, float value) {
  MultiArray array(shape, DataType::float32);
  auto* data = static_cast<float*>(array.dataPointer());
  for (std::int64_t i = 0; i < array.count(); ++i) data[i] = value;
  return graph_.constant(name, array);
}

LayerFactory::Value LayerFactory::given(const std::string& name, const Shape& shape,
                                        const std::vector<float>& values) {
  MultiArray array(shape, DataType::float32);
  // The values must exactly fill the shape; shape {4, 3} needs 12.
  if (static_cast<std::int64_t>(values.size()) != array.count()) {
    throw std::invalid_argument("constant " + name + " needs " + std::to_string(array.count()) +
                                " values");
  }
  std::copy(values.begin(), values.end(), static_cast<float*>(array.dataPointer()));
  return graph_.constant(name, array);
}

LayerFactory::Value LayerFactory::stored(const std::string& name, const Shape& shape,
                                         std::vector<float> computed) {
  // The source may return the computed values unchanged or its own replacement.
  return given(name, shape, source_->fixed(name, shape, std::move(computed)));
}

LayerFactory::Value LayerFactory::table(const std::string& name, std::int64_t rows,
                                        std::int64_t columns, double scale) {
  // Every precision other than f32, including bf16 and int8, stores the table as float16.
  // tiedProjection relies on that when it reads the table back.
  if (precision_ == Precision::f32) return random(name, {rows, columns}, scale);
  const auto values = source_->weights(name, {rows, columns}, {0, scale});
  MultiArray array({rows, columns}, DataType::float16);
  runtime::floatsToHalves(values.data(), static_cast<std::uint16_t*>(array.dataPointer()),
                          values.size());
  return graph_.constant(name, array);
}

LayerFactory::StoredMatrix LayerFactory::storeMatrix(const std::string& name,
                                                     const std::string& scalesName,
                                                     const std::vector<float>& weights,
                                                     std::int64_t out, std::int64_t in) {
  // Views a vector's elements as raw bytes for graph_.constant.
  const auto bytesOf = [](const auto& elements) {
    return std::as_bytes(std::span(elements.data(), elements.size()));
  };
  switch (precision_) {
    case Precision::f32:
      return {given(name, {out, in}, weights), std::nullopt};
    case Precision::f16: {
      std::vector<std::uint16_t> halves(weights.size());
      runtime::floatsToHalves(weights.data(), halves.data(), halves.size());
      return {graph_.constant(name, DataType::float16, {out, in}, bytesOf(halves)), std::nullopt};
    }
    case Precision::bf16: {
      std::vector<std::uint16_t> narrow(weights.size());
      runtime::floatsToBfloat16s(weights.data(), narrow.data(), narrow.size());
      return {graph_.constant(name, DataType::bfloat16, {out, in}, bytesOf(narrow)), std::nullopt};
    }
    case Precision::int8:
      break;
  }
  // Symmetric per output: the largest magnitude of each row maps to 127.
  std::vector<std::int8_t> quantized(weights.size());
  std::vector<float> scales(static_cast<std::size_t>(out));
  for (std::int64_t o = 0; o < out; ++o) {
    const float* row = weights.data() + o * in;
    float largest = 0;
    for (std::int64_t i = 0; i < in; ++i) largest = std::max(largest, std::fabs(row[i]));
    const float scale = largest > 0 ? largest / 127.0f : 1.0f;
    for (std::int64_t i = 0; i < in; ++i) {
      quantized[static_cast<std::size_t>(o * in + i)] =
          static_cast<std::int8_t>(std::clamp(std::nearbyint(row[i] / scale), -127.0f, 127.0f));
    }
    scales[static_cast<std::size_t>(o)] = scale;
  }
  return {graph_.constant(name, DataType::int8, {out, in}, bytesOf(quantized)),
          given(scalesName, {out}, scales)};
}

LayerFactory::Value LayerFactory::project(Value x, const std::string& name,
                                          const std::vector<float>& weights, std::int64_t out,
                                          std::int64_t in, std::optional<Value> bias) {
  // The matrix is stored as "<name>.weight" and its scales, when int8, as "<name>.scales".
  const StoredMatrix matrix = storeMatrix(name + ".weight", name + ".scales", weights, out, in);
  return matrix.scales ? graph_.quantizedLinear(x, matrix.weights, *matrix.scales, bias)
                       : graph_.linear(x, matrix.weights, bias);
}

LayerFactory::Value LayerFactory::lstmCell(Value x, Value hidden, Value cell,
                                           const std::string& name, std::int64_t in,
                                           std::int64_t size) {
  // Both matrices and the bias share the spread 1 / sqrt(size); size 256 gives 0.0625.
  const double scale = 1.0 / std::sqrt(static_cast<double>(size));
  // Drawn bias first, input weights last, the order earlier builds drew them in, so models made
  // from a seed keep the weights they had.
  const Value bias = random(name + ".bias", {4 * size}, scale);
  const auto matrix = [&](const std::string& weightsName, std::int64_t columns) {
    return storeMatrix(weightsName, weightsName + ".scales",
                       source_->weights(weightsName, {4 * size, columns}, {0, scale}), 4 * size,
                       columns);
  };
  const StoredMatrix recurrent = matrix(name + ".recurrent_weights", size);
  const StoredMatrix input = matrix(name + ".input_weights", in);
  // Both matrices use the same precision, so when the input has scales the recurrent matrix has
  // them too.
  if (input.scales) {
    return graph_.quantizedLstmCell(x, hidden, cell, input.weights, recurrent.weights, bias,
                                    *input.scales, *recurrent.scales);
  }
  return graph_.lstmCell(x, hidden, cell, input.weights, recurrent.weights, bias);
}

LayerFactory::Value LayerFactory::linear(Value x, const std::string& name, std::int64_t in,
                                         std::int64_t out, bool bias) {
  // The bias is requested after the weights, with the same scale 1 / sqrt(in).
  const double scale = 1.0 / std::sqrt(static_cast<double>(in));
  const auto weights = source_->weights(name + ".weight", {out, in}, {0, scale});
  return project(x, name, weights, out, in,
                 bias ? std::optional(random(name + ".bias", {out}, scale)) : std::nullopt);
}

LayerFactory::Value LayerFactory::tiedProjection(Value x, Value table, const std::string& name) {
  if (precision_ == Precision::f32 || precision_ == Precision::f16) return graph_.linear(x, table);
  // Reduced precisions keep their own copy, made from the table's float16 values.
  const auto& shape = graph_.typeOf(table).shape;
  // At bf16 and int8, a table made by table() holds float16 bytes, which are widened here and
  // stored again through project.
  const auto bytes = graph_.constantBytes(table);
  std::vector<float> values(static_cast<std::size_t>(shape[0] * shape[1]));
  runtime::halvesToFloats(reinterpret_cast<const std::uint16_t*>(bytes.data()), values.data(),
                          values.size());
  return project(x, name, values, shape[0], shape[1], std::nullopt);
}

LayerFactory::Value LayerFactory::layerNorm(Value x, const std::string& name, std::int64_t size) {
  // Asked for by the names PyTorch gives a normalisation's tensors, kept under their own.
  const Value scale =
      given(name + ".scale", {size}, source_->weights(name + ".weight", {size}, {1.0f, 0.1}));
  // The offset is requested after the scale, under the source's ".bias" name.
  const Value offset =
      given(name + ".offset", {size}, source_->weights(name + ".bias", {size}, {0, 0.1}));
  return graph_.layerNorm(x, scale, offset);
}

LayerFactory::Value LayerFactory::embedding(Value table, Value ids) {
  const Value rows = graph_.gather(table, ids);
  // A float16 table's rows are cast, so embeddings always come out float32.
  return graph_.typeOf(rows).type == DataType::float32 ? rows
                                                       : graph_.cast(rows, DataType::float32);
}

LayerFactory::Value LayerFactory::splitHeads(Value x, std::int64_t rows, std::int64_t heads,
                                             std::int64_t depth) {
  // The shapes go [rows, heads·depth] → [rows, heads, depth] → [heads, rows, depth] → [1, heads,
  // rows, depth]. For example, 3 rows, 2 heads and depth 4 take [3,8] to [1,2,3,4].
  return graph_.reshape(graph_.transpose(graph_.reshape(x, {rows, heads, depth}), {1, 0, 2}),
                        {1, heads, rows, depth});
}

LayerFactory::Value LayerFactory::mergeHeads(Value x, std::int64_t rows, std::int64_t width) {
  // The inverse of splitHeads: [1, heads, rows, depth] → [1, rows, heads, depth] → [rows, width].
  return graph_.reshape(graph_.transpose(x, {0, 2, 1, 3}), {rows, width});
}

LayerFactory::Value LayerFactory::melPower(Value frames, std::int64_t fftLength,
                                           std::int64_t windowLength, bool periodicWindow,
                                           std::int64_t melCount) {
  // The spectrum as one product with a Fourier basis: fast for these short frames, any length.
  const std::int64_t count = graph_.typeOf(frames).shape[0], bins = fftLength / 2 + 1;
  const auto window =
      source_->fixed("window", {windowLength}, hannWindow(windowLength, periodicWindow));
  const Value spectrum = graph_.linear(
      frames, given("fourier_basis", {2 * bins, fftLength}, fourierBasis(fftLength, window)));
  const Value real = graph_.slice(spectrum, {0, 0}, {count, bins});
  const Value imaginary = graph_.slice(spectrum, {0, bins}, {count, 2 * bins});
  // The power of each bin is real² + imaginary².
  const Value power = graph_.add(graph_.mul(real, real), graph_.mul(imaginary, imaginary));
  // The filterbank is computed for 16 kHz audio over 0 to 8000 Hz, unless the source's fixed
  // replaces it.
  return graph_.linear(power,
                       given("mel_filters", {melCount, bins},
                             source_->fixed("mel_filters", {melCount, bins},
                                            melFilterbank(melCount, fftLength, 16000, 0, 8000))));
}

LayerFactory::Value LayerFactory::scaled(Value x, float factor) {
  // The counter gives each factor constant its own name: factor_0, factor_1, and so on.
  return graph_.mul(x, filled("factor_" + std::to_string(unnamed_++), {1}, factor));
}

}  // namespace hushscribe::model_builders
