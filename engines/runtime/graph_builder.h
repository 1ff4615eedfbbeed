#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/runtime/format/graph.h"
#include "engines/runtime/format/model_file.h"
#include "engines/runtime/multi_array.h"

namespace hushscribe::runtime {

// Builds a model graph in code and writes it as a compiled model folder:
//
//   GraphBuilder g;
//   auto x = g.input("x", DataType::float32, {1, 4});
//   auto w = g.constant("w", {3, 4}, weights);
//   g.output("y", g.relu(g.linear(x, w)));
//   g.save(folder / "Tiny.mlmodelc");
//
// Every call checks its operands as loading will, so a mistake fails here (OpError) rather
// than in a file that cannot be loaded.
class GraphBuilder {
 public:
  // A value of the graph under construction.
  struct Value {
    std::uint32_t id;
  };

  Value input(const std::string& name, DataType type, Shape shape);
  // A constant holding a copy of the array's elements (read through its strides).
  Value constant(const std::string& name, const MultiArray& array);
  // A constant of any type, weight storage types included, from its elements' bytes in
  // row-major order.
  Value constant(const std::string& name, DataType type, Shape shape,
                 std::span<const std::byte> elements);
  // A constant of `type` from values given as doubles, in row-major order.
  Value constant(const std::string& name, const Shape& shape, std::span<const double> values,
                 DataType type = DataType::float32);

  // Any op by name; the result is named `name` or, when empty, after its position.
  Value apply(std::string_view op, const std::vector<Value>& inputs,
              ops::Attributes attributes = {}, std::string name = "");
  // Returns `value` as the model output `name`.
  void output(const std::string& name, Value value);

  const ops::TensorType& typeOf(Value value) const;
  // The elements of a constant, as written; OpError for other values.
  std::span<const std::byte> constantBytes(Value value) const;

  Value add(Value a, Value b) { return apply("add", {a, b}); }
  Value sub(Value a, Value b) { return apply("sub", {a, b}); }
  Value mul(Value a, Value b) { return apply("mul", {a, b}); }
  Value div(Value a, Value b) { return apply("div", {a, b}); }
  Value relu(Value x) { return apply("relu", {x}); }
  Value silu(Value x) { return apply("silu", {x}); }
  Value gelu(Value x) { return apply("gelu", {x}); }
  Value sigmoid(Value x) { return apply("sigmoid", {x}); }
  Value tanh(Value x) { return apply("tanh", {x}); }
  Value softmax(Value x, std::int64_t axis = -1) { return apply("softmax", {x}, {{"axis", axis}}); }
  Value logSoftmax(Value x, std::int64_t axis = -1) {
    return apply("logSoftmax", {x}, {{"axis", axis}});
  }
  // Normalises over the last axis, then scales and offsets per element of that axis.
  Value layerNorm(Value x, std::optional<Value> scale, std::optional<Value> offset,
                  double epsilon = 1e-5);
  Value matmul(Value a, Value b, bool transposeA = false, bool transposeB = false);
  // x · weightᵀ + bias, with weight stored [outputs, inputs] as linear layers keep it.
  Value linear(Value x, Value weight, std::optional<Value> bias = std::nullopt);
  // The same with int8 weights [outputs, inputs] worth weight · scales[output].
  Value quantizedLinear(Value x, Value weight, Value scales, std::optional<Value> bias);
  Value reshape(Value x, Shape shape) { return apply("reshape", {x}, {{"shape", shape}}); }
  Value transpose(Value x, std::vector<std::int64_t> permutation) {
    return apply("transpose", {x}, {{"permutation", permutation}});
  }
  Value slice(Value x, std::vector<std::int64_t> begin, std::vector<std::int64_t> end,
              std::vector<std::int64_t> step = {});
  Value concat(std::vector<Value> parts, std::int64_t axis) {
    return apply("concat", std::move(parts), {{"axis", axis}});
  }
  Value gather(Value data, Value indices, std::int64_t axis = 0) {
    return apply("gather", {data, indices}, {{"axis", axis}});
  }
  Value argmax(Value x, std::int64_t axis = -1, bool keepDimensions = false) {
    return apply("argmax", {x}, {{"axis", axis}, {"keepDimensions", std::int64_t{keepDimensions}}});
  }
  Value cast(Value x, DataType type) {
    return apply("cast", {x}, {{"dataType", static_cast<std::int64_t>(type)}});
  }
  Value maximum(Value a, Value b) { return apply("maximum", {a, b}); }
  Value log(Value x) { return apply("log", {x}); }
  Value clamp(Value x, double minimum, double maximum) {
    return apply("clamp", {x}, {{"minimum", minimum}, {"maximum", maximum}});
  }
  Value glu(Value x, std::int64_t axis = -1) { return apply("glu", {x}, {{"axis", axis}}); }
  Value reduceMax(Value x, std::int64_t axis, bool keepDimensions = true) {
    return apply("reduceMax", {x},
                 {{"axis", axis}, {"keepDimensions", std::int64_t{keepDimensions}}});
  }
  Value reduceMean(Value x, std::int64_t axis, bool keepDimensions = true) {
    return apply("reduceMean", {x},
                 {{"axis", axis}, {"keepDimensions", std::int64_t{keepDimensions}}});
  }
  // Cross-correlation of [N, C, L] or [N, C, H, W] with weights [O, C / groups, (kh,) kw];
  // `padding` is the begin of every spatial axis, then the end of every spatial axis.
  Value convolution(Value x, Value weight, std::optional<Value> bias,
                    std::vector<std::int64_t> strides, std::vector<std::int64_t> padding,
                    std::int64_t groups = 1);
  // One LSTM step; the result stacks the new hidden and cell states as [2, B, H].
  Value lstmCell(Value x, Value hidden, Value cell, Value inputWeights, Value recurrentWeights,
                 Value bias) {
    return apply("lstmCell", {x, hidden, cell, inputWeights, recurrentWeights, bias});
  }
  // The same with int8 weights, each with a scale per gate row.
  Value quantizedLstmCell(Value x, Value hidden, Value cell, Value inputWeights,
                          Value recurrentWeights, Value bias, Value inputScales,
                          Value recurrentScales) {
    return apply("lstmCell", {x, hidden, cell, inputWeights, recurrentWeights, bias, inputScales,
                              recurrentScales});
  }
  // softmax(scale · q·kᵀ + bias)·v over [B, H, T, D] operands; scale ≤ 0 means 1/√D. With
  // `inBfloat16`, the products may round their operands to bfloat16.
  Value attention(Value q, Value k, Value v, std::optional<Value> bias = std::nullopt,
                  double scale = 0, bool inBfloat16 = false);
  // One query row q [1, D] attending over positions 0 ..< length of rows firstRow ..< firstRow + D
  // of the caches [1, E, 1, S] and, at position `length`, over this step's key and value [1, D];
  // the bias [1, S] is added to the scores of those positions. Scale ≤ 0 means 1/√(D / heads).
  Value cacheAttention(Value q, Value keyCache, Value valueCache, Value key, Value value,
                       Value length, std::optional<Value> bias, std::int64_t heads,
                       std::int64_t firstRow, double scale = 0);
  Value relativeShift(Value x) { return apply("relativeShift", {x}); }
  // `padding`: the count before every axis, then after every axis; reflect mirrors the input.
  Value pad(Value x, std::vector<std::int64_t> padding, bool reflect = false, double value = 0) {
    return apply(
        "pad", {x},
        {{"padding", std::move(padding)}, {"mode", std::int64_t{reflect}}, {"value", value}});
  }
  Value frame(Value x, std::int64_t length, std::int64_t hop) {
    return apply("frame", {x}, {{"length", length}, {"hop", hop}});
  }
  Value lengthNormalize(Value x, Value lengths, double epsilon = 1e-5) {
    return apply("lengthNormalize", {x, lengths}, {{"epsilon", epsilon}});
  }
  Value lengthMask(Value lengths, std::int64_t size, double inside, double outside) {
    return apply("lengthMask", {lengths},
                 {{"size", size}, {"inside", inside}, {"outside", outside}});
  }

  const format::Graph& graph() const { return graph_; }
  std::span<const std::byte> weights() const { return weights_; }

  // Adds `variant` as this model's graph for inputs whose int32 `lengthInput` lies in
  // [0, bound]: it must have the same inputs and outputs, and give the same outputs wherever
  // the caller relies on them for such inputs. Its constants join this model's weights;
  // constants equal in name and elements to one of this graph's are stored once.
  void addVariant(const std::string& lengthInput, std::int64_t bound, const GraphBuilder& variant);

  // Writes folder/coremldata.bin (creating the folder); a folder a Model can load when its name
  // ends with ".mlmodelc".
  void save(const std::filesystem::path& folder) const;

 private:
  Value addValue(format::GraphValue value);
  // Room for `bytes` more weights, aligned as the format requires; returns its offset.
  std::size_t reserveWeights(std::size_t bytes);

  format::Graph graph_;
  std::vector<std::byte> weights_;
  std::vector<format::GraphVariant> variants_;
};

}  // namespace hushscribe::runtime
