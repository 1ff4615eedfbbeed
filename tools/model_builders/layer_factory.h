#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/runtime/graph_builder.h"
#include "tools/model_builders/weight_source.h"

namespace hushscribe::model_builders {

// How the weight matrices of linear layers and LSTM cells are stored: float32, float16, bfloat16,
// or int8 with a scale per output. Embedding tables are float32 for f32 and float16 otherwise;
// everything else (convolutions, normalisation, biases) stays float32.
enum class Precision { f32, f16, bf16, int8 };

// "f32", "f16", "bf16" or "int8"; throws std::invalid_argument for anything else.
Precision parsePrecision(const std::string& text);

// The weights of a model under construction and the layers both architectures are made of.
// Made-up weights are uniform in ±1/√fan-in, so activations keep a sensible size through deep
// stacks.
class LayerFactory {
 public:
  using Value = runtime::GraphBuilder::Value;

  // Random weights drawn from `seed`.
  LayerFactory(runtime::GraphBuilder& graph, Precision precision, std::uint64_t seed);
  LayerFactory(runtime::GraphBuilder& graph, Precision precision,
               std::shared_ptr<WeightSource> source);

  runtime::GraphBuilder& graph() { return graph_; }
  // Whether the weights are stored no finer than bfloat16, so that attention may compute in it
  // too without losing what the weights hold.
  bool weightsNoFinerThanBfloat16() const {
    return precision_ == Precision::bf16 || precision_ == Precision::int8;
  }

  // float32 constants: weights (made up in ±scale), all equal to `value`, or the given values.
  Value random(const std::string& name, const runtime::Shape& shape, double scale);
  Value filled(const std::string& name, const runtime::Shape& shape, float value);
  Value given(const std::string& name, const runtime::Shape& shape,
              const std::vector<float>& values);
  // Values the architecture fixes but a checkpoint stores: the source's, else `computed`.
  Value stored(const std::string& name, const runtime::Shape& shape, std::vector<float> computed);
  // A table [rows, columns] of weights (made up in ±scale) for embedding lookups.
  Value table(const std::string& name, std::int64_t rows, std::int64_t columns, double scale);

  // x [.., in] · Wᵀ (+ bias) with W [out, in].
  Value linear(Value x, const std::string& name, std::int64_t in, std::int64_t out,
               bool bias = true);
  // One LSTM step (GraphBuilder::lstmCell) of `size` cells over x [1, in], its weights in the
  // model's precision.
  Value lstmCell(Value x, Value hidden, Value cell, const std::string& name, std::int64_t in,
                 std::int64_t size);
  // x [.., columns] · tableᵀ: an output projection that shares an embedding table's values,
  // kept in the model's precision.
  Value tiedProjection(Value x, Value table, const std::string& name);
  Value layerNorm(Value x, const std::string& name, std::int64_t size);
  // Embedding rows picked by int32 ids, as float32.
  Value embedding(Value table, Value ids);
  // [T, width] → [1, heads, T, width / heads] and back.
  Value splitHeads(Value x, std::int64_t rows, std::int64_t heads, std::int64_t depth);
  Value mergeHeads(Value x, std::int64_t rows, std::int64_t width);
  // Mel-band power of frames [F, fftLength] (16 kHz audio, Hann window of `windowLength` centred
  // in each frame): [F, melCount].
  Value melPower(Value frames, std::int64_t fftLength, std::int64_t windowLength,
                 bool periodicWindow, std::int64_t melCount);
  // x · scalar.
  Value scaled(Value x, float factor);

 private:
  // A weight matrix [out, in] given row by row, stored in the model's precision as `name`; int8
  // adds its scales per output as `scalesName`.
  struct StoredMatrix {
    Value weights;
    std::optional<Value> scales;
  };
  StoredMatrix storeMatrix(const std::string& name, const std::string& scalesName,
                           const std::vector<float>& weights, std::int64_t out, std::int64_t in);
  // x · Wᵀ (+ bias) with W [out, in] given row by row, stored in the model's precision.
  Value project(Value x, const std::string& name, const std::vector<float>& weights,
                std::int64_t out, std::int64_t in, std::optional<Value> bias);

  runtime::GraphBuilder& graph_;
  Precision precision_;
  std::shared_ptr<WeightSource> source_;
  int unnamed_ = 0;
};

}  // namespace hushscribe::model_builders
