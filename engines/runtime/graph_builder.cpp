/*
 * Builds a Graph in memory along with its weights buffer, then saves both through writeModelFile.
 * Inputs, constants and op results each append a value and return its index as a Value handle.
 * apply looks up the op, checks its arity, infers the output type from the input types and
 * attributes, and records a node, so type errors surface while the graph is being built. Constants
 * are copied into the weights buffer at 64-byte-aligned offsets. The named helpers only assemble
 * inputs and attributes for apply. addVariant copies another builder's graph and merges its
 * constants into this builder's weights.
 */
#include "engines/runtime/graph_builder.h"

#include <algorithm>
#include <map>

#include "engines/runtime/format/model_file.h"
#include "engines/runtime/ops/elementwise_kernels.h"

namespace hushscribe::runtime {

GraphBuilder::Value GraphBuilder::addValue(format::GraphValue value) {
  graph_.values.push_back(std::move(value));
  // The handle is the value's index. Values are only ever appended, so earlier handles stay valid.
  return Value{static_cast<std::uint32_t>(graph_.values.size() - 1)};
}

GraphBuilder::Value GraphBuilder::input(const std::string& name, DataType type, Shape shape) {
  if (!isArrayType(type)) {
    throw ops::OpError("input \"" + name + "\" cannot have element type " + dataTypeName(type));
  }
  return addValue({name, format::ValueKind::input, {type, std::move(shape)}, 0});
}

std::size_t GraphBuilder::reserveWeights(std::size_t bytes) {
  // Rounds the current end up to the alignment. For example, with 100 bytes in use the offset is
  // 128, and resize fills the 28-byte gap with zeros.
  const std::size_t offset = (weights_.size() + format::kWeightsAlignment - 1) /
                             format::kWeightsAlignment * format::kWeightsAlignment;
  weights_.resize(offset + bytes);
  return offset;
}

GraphBuilder::Value GraphBuilder::constant(const std::string& name, const MultiArray& array) {
  const std::size_t offset =
      reserveWeights(static_cast<std::size_t>(array.count()) * elementSize(array.dataType()));
  ThreadPool single(1);
  // The destination view is contiguous, so the constant is stored dense and row-major, as
  // GraphValue expects.
  ops::copyElements(array.view(),
                    contiguousView(array.dataType(), array.shape(), weights_.data() + offset),
                    single);
  return addValue({name, format::ValueKind::constant, {array.dataType(), array.shape()}, offset});
}

GraphBuilder::Value GraphBuilder::constant(const std::string& name, DataType type, Shape shape,
                                           std::span<const std::byte> elements) {
  const std::size_t bytes = static_cast<std::size_t>(elementCount(shape)) * elementSize(type);
  // The raw bytes must match exactly; for example, shape [2, 3] of a 2-byte type needs 12.
  if (elements.size() != bytes) {
    throw ops::OpError("constant \"" + name + "\" of shape " + describeShape(shape) + " needs " +
                       std::to_string(bytes) + " bytes, got " + std::to_string(elements.size()));
  }
  const std::size_t offset = reserveWeights(bytes);
  std::copy(elements.begin(), elements.end(),
            weights_.begin() + static_cast<std::ptrdiff_t>(offset));
  return addValue({name, format::ValueKind::constant, {type, std::move(shape)}, offset});
}

GraphBuilder::Value GraphBuilder::constant(const std::string& name, const Shape& shape,
                                           std::span<const double> values, DataType type) {
  const MultiArray array(shape, type);
  if (static_cast<std::int64_t>(values.size()) != array.count()) {
    throw ops::OpError("constant \"" + name + "\" of shape " + describeShape(shape) + " needs " +
                       std::to_string(array.count()) + " values, got " +
                       std::to_string(values.size()));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // setValue converts each double into the array's element type.
    array.setValue(static_cast<std::int64_t>(i), values[i]);
  }
  return constant(name, array);
}

GraphBuilder::Value GraphBuilder::apply(std::string_view op, const std::vector<Value>& inputs,
                                        ops::Attributes attributes, std::string name) {
  const ops::OpDefinition* definition = ops::findOp(op);
  if (definition == nullptr) throw ops::OpError("unknown op \"" + std::string(op) + "\"");
  const auto arity = static_cast<int>(inputs.size());
  if (arity < definition->minimumInputs || arity > definition->maximumInputs) {
    throw ops::OpError(std::string(op) + " takes " + std::to_string(definition->minimumInputs) +
                       " to " + std::to_string(definition->maximumInputs) + " inputs");
  }
  std::vector<ops::TensorType> types;
  format::GraphNode node{std::string(op), {}, 0, std::move(attributes)};
  for (auto input : inputs) {
    types.push_back(typeOf(input));
    node.inputs.push_back(input.id);
  }
  // Inference runs before anything is appended, so a rejected op leaves the graph unchanged.
  const ops::TensorType type = ops::inferOutputType(*definition, types, node.attributes);
  // An unnamed result is named after its op and the node count; for example, a matmul added as the
  // fourth node becomes "matmul_3".
  if (name.empty()) name = std::string(op) + "_" + std::to_string(graph_.nodes.size());
  const Value result = addValue({std::move(name), format::ValueKind::intermediate, type, 0});
  node.output = result.id;
  graph_.nodes.push_back(std::move(node));
  return result;
}

void GraphBuilder::output(const std::string& name, Value value) {
  // Called only for its range check on the id.
  typeOf(value);
  graph_.outputs.push_back({name, value.id});
}

const ops::TensorType& GraphBuilder::typeOf(Value value) const {
  // A handle carries only an index, so it is checked only against this builder's value count.
  if (value.id >= graph_.values.size()) throw ops::OpError("value of another builder");
  return graph_.values[value.id].type;
}

std::span<const std::byte> GraphBuilder::constantBytes(Value value) const {
  typeOf(value);
  const auto& stored = graph_.values[value.id];
  if (stored.kind != format::ValueKind::constant) {
    throw ops::OpError("\"" + stored.name + "\" is not a constant");
  }
  // The view points into weights_, and the next reserveWeights may reallocate that buffer and
  // invalidate it.
  return std::span(weights_).subspan(
      stored.weightsOffset,
      static_cast<std::size_t>(elementCount(stored.type.shape)) * elementSize(stored.type.type));
}

GraphBuilder::Value GraphBuilder::layerNorm(Value x, std::optional<Value> scale,
                                            std::optional<Value> offset, double epsilon) {
  std::vector<Value> inputs{x};
  if (scale) inputs.push_back(*scale);
  if (offset) {
    // Inputs are positional, so an offset without a scale would be read as the scale.
    if (!scale) throw ops::OpError("layerNorm takes an offset only together with a scale");
    inputs.push_back(*offset);
  }
  return apply("layerNorm", inputs, {{"epsilon", epsilon}});
}

GraphBuilder::Value GraphBuilder::matmul(Value a, Value b, bool transposeA, bool transposeB) {
  // The flags are stored as integer attributes, 0 or 1.
  return apply(
      "matmul", {a, b},
      {{"transposeA", std::int64_t{transposeA}}, {"transposeB", std::int64_t{transposeB}}});
}

GraphBuilder::Value GraphBuilder::linear(Value x, Value weight, std::optional<Value> bias) {
  std::vector<Value> inputs{x, weight};
  if (bias) inputs.push_back(*bias);
  // linear is matmul with transposeB set; the optional bias is passed as a third input.
  return apply("matmul", inputs, {{"transposeB", std::int64_t{1}}});
}

GraphBuilder::Value GraphBuilder::quantizedLinear(Value x, Value weight, Value scales,
                                                  std::optional<Value> bias) {
  std::vector<Value> inputs{x, weight, scales};
  if (bias) inputs.push_back(*bias);
  return apply("quantizedMatmul", inputs);
}

GraphBuilder::Value GraphBuilder::slice(Value x, std::vector<std::int64_t> begin,
                                        std::vector<std::int64_t> end,
                                        std::vector<std::int64_t> step) {
  ops::Attributes attributes{{"begin", std::move(begin)}, {"end", std::move(end)}};
  if (!step.empty()) attributes["step"] = std::move(step);
  return apply("slice", {x}, std::move(attributes));
}

GraphBuilder::Value GraphBuilder::convolution(Value x, Value weight, std::optional<Value> bias,
                                              std::vector<std::int64_t> strides,
                                              std::vector<std::int64_t> padding,
                                              std::int64_t groups) {
  std::vector<Value> inputs{x, weight};
  if (bias) inputs.push_back(*bias);
  return apply(
      "convolution", inputs,
      {{"strides", std::move(strides)}, {"padding", std::move(padding)}, {"groups", groups}});
}

GraphBuilder::Value GraphBuilder::attention(Value q, Value k, Value v, std::optional<Value> bias,
                                            double scale, bool inBfloat16) {
  std::vector<Value> inputs{q, k, v};
  if (bias) inputs.push_back(*bias);
  ops::Attributes attributes;
  // A scale of zero or below stores no scale attribute.
  if (scale > 0) attributes["scale"] = scale;
  if (inBfloat16) attributes[ops::kBfloat16ProductsAttribute] = std::int64_t{1};
  return apply("attention", inputs, std::move(attributes));
}

GraphBuilder::Value GraphBuilder::cacheAttention(Value q, Value keyCache, Value valueCache,
                                                 Value key, Value value, Value length,
                                                 std::optional<Value> bias, std::int64_t heads,
                                                 std::int64_t firstRow, double scale) {
  std::vector<Value> inputs{q, keyCache, valueCache, key, value, length};
  if (bias) inputs.push_back(*bias);
  ops::Attributes attributes{{"heads", heads}, {"firstRow", firstRow}};
  if (scale > 0) attributes["scale"] = scale;
  return apply("cacheAttention", inputs, std::move(attributes));
}

void GraphBuilder::addVariant(const std::string& lengthInput, std::int64_t bound,
                              const GraphBuilder& variant) {
  // The variant's graph is copied, and its constants' offsets are then rewritten to point into
  // this builder's weights.
  format::GraphVariant added{lengthInput, bound, variant.graph_};
  // A constant of the same name and elements as one already here is stored once.
  std::map<std::string, const format::GraphValue*> constantsByName;
  for (const auto& value : graph_.values) {
    // If two constants share a name, the later one replaces the earlier in this lookup.
    if (value.kind == format::ValueKind::constant) constantsByName[value.name] = &value;
  }
  for (auto& value : added.graph.values) {
    if (value.kind != format::ValueKind::constant) continue;
    // The index comes from the element's position in the copied vector, which matches the
    // variant's. The bytes are a view into the variant's weights, so reserveWeights below does not
    // move them.
    const auto bytes = variant.constantBytes(
        Value{static_cast<std::uint32_t>(&value - added.graph.values.data())});
    const auto same = constantsByName.find(value.name);
    // Reuse needs the same name, the same element type and shape, and identical bytes. Because the
    // types are equal, comparing bytes.size() bytes stays within the stored constant.
    if (same != constantsByName.end() && same->second->type == value.type &&
        std::equal(bytes.begin(), bytes.end(),
                   weights_.begin() + static_cast<std::ptrdiff_t>(same->second->weightsOffset))) {
      value.weightsOffset = same->second->weightsOffset;
      continue;
    }
    // Otherwise the bytes are appended at a new aligned offset.
    value.weightsOffset = reserveWeights(bytes.size());
    std::copy(bytes.begin(), bytes.end(),
              weights_.begin() + static_cast<std::ptrdiff_t>(value.weightsOffset));
  }
  // The variant's graph and weights were taken at this call, so anything added to that builder
  // later is not included.
  variants_.push_back(std::move(added));
}

void GraphBuilder::save(const std::filesystem::path& folder) const {
  format::writeModelFile(folder, graph_, weights_, variants_);
}

}  // namespace hushscribe::runtime
