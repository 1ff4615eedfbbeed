/*
 * Serializes a Graph to bytes and back. The layout is the value count and values (name, kind,
 * element type, rank, dimensions, weights offset), then the nodes (op name, input ids, output id,
 * named attributes), then the outputs (name, value id). encodeGraph and decodeGraph must use the
 * same order and widths for every field. The decoder checks only that each field is present and
 * within range; value ids and op names are left unchecked here. Each attribute is a one-byte tag
 * followed by an integer, a real or a list of integers.
 */
#include <limits>

#include "engines/runtime/format/byte_io.h"
#include "engines/runtime/format/graph.h"
#include "engines/runtime/size_limits.h"

namespace hushscribe::runtime::format {
namespace {

// The tag is stored as one byte, so the numeric order of these enumerators is part of the file
// format.
enum class AttributeTag : std::uint8_t { integer, real, integers };

void encodeAttribute(ByteWriter& out, const ops::AttributeValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    out.put(AttributeTag::integer);
    out.put(*integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    out.put(AttributeTag::real);
    out.put(*real);
  } else {
    const auto& list = std::get<std::vector<std::int64_t>>(value);
    out.put(AttributeTag::integers);
    out.put(static_cast<std::uint32_t>(list.size()));
    for (auto v : list) out.put(v);
  }
}

ops::AttributeValue decodeAttribute(ByteReader& in) {
  // A tag byte outside the three known values matches no case and reaches the throw after the
  // switch.
  switch (in.get<AttributeTag>("an attribute kind")) {
    case AttributeTag::integer:
      return in.get<std::int64_t>("an integer attribute");
    case AttributeTag::real:
      return in.get<double>("a real attribute");
    case AttributeTag::integers: {
      // Each element takes eight bytes, so getCount refuses a length that the remaining bytes
      // cannot hold before the vector is allocated.
      std::vector<std::int64_t> list(in.getCount("a list attribute's length", 8));
      for (auto& v : list) v = in.get<std::int64_t>("a list attribute");
      return list;
    }
  }
  throw FormatError("an attribute has an unknown kind");
}

GraphValue decodeValue(ByteReader& in) {
  GraphValue value;
  value.name = in.getString("a value name");
  const auto kind = in.get<std::uint8_t>("a value kind");
  // Kinds are stored as their enum value, and intermediate is the largest, so anything above it is
  // unknown.
  if (kind > static_cast<std::uint8_t>(ValueKind::intermediate)) {
    throw FormatError("value \"" + value.name + "\" has unknown kind " + std::to_string(kind));
  }
  value.kind = static_cast<ValueKind>(kind);
  const auto type = in.get<std::uint8_t>("a value type");
  if (type > static_cast<std::uint8_t>(DataType::int8)) {
    throw FormatError("value \"" + value.name + "\" has unknown element type " +
                      std::to_string(type));
  }
  value.type.type = static_cast<DataType>(type);
  const auto rank = in.get<std::uint8_t>("a value rank");
  if (rank > kMaximumRank) {
    throw FormatError("value \"" + value.name + "\" has rank " + std::to_string(rank));
  }
  for (std::uint8_t d = 0; d < rank; ++d) {
    const auto size = in.get<std::int64_t>("a value shape");
    // Each dimension is checked on its own; their product is not checked here.
    if (size < 0 || size > kMaximumDimension) {
      throw FormatError("value \"" + value.name + "\" has dimension " + std::to_string(size));
    }
    value.type.shape.push_back(size);
  }
  // The offset is taken as stored; whether it lies inside the weights section is not checked here.
  value.weightsOffset = in.get<std::uint64_t>("a value's weights offset");
  return value;
}

}  // namespace

std::vector<std::byte> encodeGraph(const Graph& graph) {
  ByteWriter out;
  out.put(static_cast<std::uint32_t>(graph.values.size()));
  for (const auto& value : graph.values) {
    out.putString(value.name);
    out.put(value.kind);
    out.put(value.type.type);
    // Inputs, attributes and dimensions are counted in one byte, so each list must stay under 256
    // entries for the count to match the records that follow.
    out.put(static_cast<std::uint8_t>(value.type.shape.size()));
    for (auto d : value.type.shape) out.put(d);
    out.put(value.weightsOffset);
  }
  out.put(static_cast<std::uint32_t>(graph.nodes.size()));
  for (const auto& node : graph.nodes) {
    out.putString(node.op);
    out.put(static_cast<std::uint8_t>(node.inputs.size()));
    for (auto input : node.inputs) out.put(input);
    out.put(node.output);
    out.put(static_cast<std::uint8_t>(node.attributes.size()));
    for (const auto& [name, value] : node.attributes) {
      out.putString(name);
      encodeAttribute(out, value);
    }
  }
  out.put(static_cast<std::uint32_t>(graph.outputs.size()));
  for (const auto& output : graph.outputs) {
    out.putString(output.name);
    out.put(output.value);
  }
  // Moving the buffer out avoids a copy; out is not used afterwards.
  return std::move(out.bytes());
}

Graph decodeGraph(std::span<const std::byte> bytes) {
  ByteReader in(bytes);
  Graph graph;
  // Minimum record sizes: a value takes 4 (name length) + 1 + 1 + 1 + 8 = 15 bytes, a node 4 + 1 +
  // 4 + 1 = 10, and an output 4 + 4 = 8.
  graph.values.resize(in.getCount("the value count", 15));
  for (auto& value : graph.values) value = decodeValue(in);
  graph.nodes.resize(in.getCount("the node count", 10));
  for (auto& node : graph.nodes) {
    node.op = in.getString("an op name");
    // The input count is a single byte and each input read is bounds-checked, so no getCount is
    // needed here.
    node.inputs.resize(in.get<std::uint8_t>("a node's input count"));
    for (auto& input : node.inputs) input = in.get<std::uint32_t>("a node's inputs");
    node.output = in.get<std::uint32_t>("a node's output");
    const auto attributeCount = in.get<std::uint8_t>("a node's attribute count");
    for (std::uint8_t i = 0; i < attributeCount; ++i) {
      std::string name = in.getString("an attribute name");
      // A repeated attribute name overwrites the earlier value.
      node.attributes[name] = decodeAttribute(in);
    }
  }
  graph.outputs.resize(in.getCount("the output count", 8));
  for (auto& output : graph.outputs) {
    output.name = in.getString("an output name");
    output.value = in.get<std::uint32_t>("an output's value");
  }
  // Leftover bytes mean the counts disagree with the data, so they are refused rather than
  // ignored.
  if (!in.atEnd()) throw FormatError("the graph has bytes after its last record");
  return graph;
}

}  // namespace hushscribe::runtime::format
