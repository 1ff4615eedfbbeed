#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime::format {

// The graph of a model as stored: named values, the nodes that compute them, and which values
// the model returns under which names.
enum class ValueKind : std::uint8_t { input, constant, intermediate };

struct GraphValue {
  std::string name;
  ValueKind kind = ValueKind::intermediate;
  ops::TensorType type;
  // Constants: where the dense, row-major elements start in the weights section.
  std::uint64_t weightsOffset = 0;
};

struct GraphNode {
  std::string op;
  std::vector<std::uint32_t> inputs;
  std::uint32_t output = 0;
  ops::Attributes attributes;
};

struct GraphOutput {
  std::string name;
  std::uint32_t value = 0;
};

struct Graph {
  std::vector<GraphValue> values;
  std::vector<GraphNode> nodes;
  std::vector<GraphOutput> outputs;
};

// The graph section of a model file, and back. Decoding checks that every record is complete
// and every number is in range for its field; whether the graph makes sense is checked later.
std::vector<std::byte> encodeGraph(const Graph& graph);
Graph decodeGraph(std::span<const std::byte> bytes);

}  // namespace hushscribe::runtime::format
