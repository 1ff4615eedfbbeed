#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/runtime/graph_builder.h"

namespace hushscribe::model_builders {

// How the weight matrices of linear layers are stored: float32, float16, bfloat16, or int8 with
// a scale per output. Embedding tables are float32 for f32 and float16 otherwise; everything
// else (convolutions, normalisation, biases) stays float32.
enum class Precision { f32, f16, bf16, int8 };

// "f32", "f16", "bf16" or "int8"; throws std::invalid_argument for anything else.
Precision parsePrecision(const std::string& text);

// The learned weights of a model taken from elsewhere (a checkpoint) instead of drawn at random.
// Weights are asked for by the names PyTorch gives them: a linear or normalisation layer's
// "<layer>.weight" and "<layer>.bias", any other tensor by its own name.
class WeightSource {
 public:
  virtual ~WeightSource() = default;
  // The values of the weight `name`, which must have `shape`, in row-major order; throws when the
  // source has no such weight.
  virtual std::vector<float> values(const std::string& name, const runtime::Shape& shape) = 0;
};

// Where a model's weights come from: drawn from a seed, or read from a source.
struct Weights {
  Weights(std::uint64_t seed) : seed(seed) {}         // NOLINT(google-explicit-constructor)
  Weights(WeightSource& source) : source(&source) {}  // NOLINT(google-explicit-constructor)

  std::uint64_t seed = 0;
  WeightSource* source = nullptr;
};

// The weights of a model under construction and the layers both architectures are made of.
// Random weights are uniform in ±1/√fan-in, so activations keep a sensible size through deep
// stacks.
class LayerFactory {
 public:
  using Value = runtime::GraphBuilder::Value;

  LayerFactory(runtime::GraphBuilder& graph, Precision precision, Weights weights);

  runtime::GraphBuilder& graph() { return graph_; }

  // float32 constants: random in ±scale, all equal to `value`, or the given values.
  Value random(const std::string& name, const runtime::Shape& shape, double scale);
  Value filled(const std::string& name, const runtime::Shape& shape, float value);
  Value given(const std::string& name, const runtime::Shape& shape,
              const std::vector<float>& values);
  // Values the architecture fixes but a checkpoint stores (the source's, when there is one).
  Value stored(const std::string& name, const runtime::Shape& shape,
               const std::vector<float>& values);
  // A table [rows, columns] of random values in ±scale for embedding lookups.
  Value table(const std::string& name, std::int64_t rows, std::int64_t columns, double scale);

  // x [.., in] · Wᵀ (+ bias) with W [out, in].
  Value linear(Value x, const std::string& name, std::int64_t in, std::int64_t out,
               bool bias = true);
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
  float next();
  // x · Wᵀ (+ bias) with W [out, in] given row by row, stored in the model's precision.
  Value project(Value x, const std::string& name, const std::vector<float>& weights,
                std::int64_t out, std::int64_t in, std::optional<Value> bias);

  runtime::GraphBuilder& graph_;
  Precision precision_;
  std::uint64_t state_;
  WeightSource* source_;
  int unnamed_ = 0;
};

}  // namespace hushscribe::model_builders
