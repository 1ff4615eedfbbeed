/*
 * Checks a loaded graph and turns its nodes into an ordered plan of steps. checkedSteps runs four
 * passes in a fixed order. checkValues checks names, sizes, element types and where constants lie.
 * nodeSteps checks each node's op, input count and value indices, and records which node computes
 * each value. dependencyOrder sorts the steps so that producers run before their readers.
 * checkNodes compares each node's inferred result type with the declared one and runs its op's
 * constant check. Each later pass indexes values without bounds checks, relying on the passes
 * before it. describeInterface lists a checked graph's inputs and outputs.
 */
#include "engines/runtime/graph_checks.h"

#include <set>
#include <string>

#include "engines/runtime/format/byte_io.h"

namespace hushscribe::runtime {

using format::FormatError;
using format::ValueKind;

namespace {

// `weightsBytes` is the size of the weights section, which every constant must fit inside.
void checkValues(const format::Graph& graph, std::size_t weightsBytes) {
  std::set<std::string> names;
  for (const auto& value : graph.values) {
    if (value.name.empty()) throw FormatError("a value has no name");
    // insert returns false when the name is already present, so the second value with a given name
    // throws.
    if (!names.insert(value.name).second) {
      throw FormatError("value name \"" + value.name + "\" is used twice");
    }
    // tensorBytes exceeds kMaximumTensorBytes for any oversized type, so one comparison also
    // catches shapes too large to count.
    const std::uint64_t bytes = tensorBytes(value.type);
    if (bytes > kMaximumTensorBytes) throw FormatError("value \"" + value.name + "\" is too large");
    // Non-array element types, such as weight storage types, are allowed only for constants.
    if (value.kind != ValueKind::constant && !isArrayType(value.type.type)) {
      throw FormatError("value \"" + value.name + "\" has element type " +
                        dataTypeName(value.type.type) + ", which only constants may have");
    }
    if (value.kind != ValueKind::constant) continue;
    // Kernels read constants where they lie, as elements of their type.
    if (value.weightsOffset % elementSize(value.type.type) != 0) {
      throw FormatError("constant \"" + value.name + "\" at offset " +
                        std::to_string(value.weightsOffset) + " is not aligned to its " +
                        std::to_string(elementSize(value.type.type)) + "-byte elements");
    }
    // The end is tested as two comparisons so that offset + bytes cannot wrap around. For example,
    // with a 100-byte section, offset 96 and 8 bytes, the room is 100 − 96 = 4 and 8 > 4 throws.
    if (value.weightsOffset > weightsBytes || bytes > weightsBytes - value.weightsOffset) {
      throw FormatError("constant \"" + value.name + "\" lies outside the weights section");
    }
  }
}

// A step per node in file order, once the node's op, inputs and output are known to exist and
// no value is computed twice. `producer` receives the node computing each value, or -1.
std::vector<PlanStep> nodeSteps(const format::Graph& graph, std::vector<std::int64_t>& producer) {
  const auto valueCount = graph.values.size();
  // Every value starts with no producer; nodeSteps fills in only the outputs of nodes.
  producer.assign(valueCount, -1);
  std::vector<PlanStep> steps;
  for (std::size_t n = 0; n < graph.nodes.size(); ++n) {
    const auto& node = graph.nodes[n];
    const std::string where = "node " + std::to_string(n) + " (" + node.op + ")";
    const ops::OpDefinition* op = ops::findOp(node.op);
    if (op == nullptr) throw FormatError(where + " uses an unknown op");
    const auto arity = static_cast<int>(node.inputs.size());
    if (arity < op->minimumInputs || arity > op->maximumInputs) {
      throw FormatError(where + " has " + std::to_string(arity) + " inputs, the op takes " +
                        std::to_string(op->minimumInputs) + " to " +
                        std::to_string(op->maximumInputs));
    }
    // Only existence is checked here; dependencyOrder later rejects intermediates that nothing
    // computes.
    for (auto input : node.inputs) {
      if (input >= valueCount) throw FormatError(where + " reads a value that does not exist");
    }
    // The index is bounds-checked before graph.values is read, and short-circuit evaluation keeps
    // that read in range.
    if (node.output >= valueCount || graph.values[node.output].kind != ValueKind::intermediate) {
      throw FormatError(where + " writes to something other than an intermediate value");
    }
    // A second node writing the same value is rejected, so each intermediate has at most one
    // producer.
    if (producer[node.output] >= 0) {
      throw FormatError("value \"" + graph.values[node.output].name + "\" is computed twice");
    }
    producer[node.output] = static_cast<std::int64_t>(n);
    PlanStep step;
    step.op = op;
    step.node = n;
    step.inputs = node.inputs;
    step.output = node.output;
    step.result = node.output;
    steps.push_back(std::move(step));
  }
  // Output indices are bounded here so that dependencyOrder and describeInterface can index
  // graph.values with them.
  for (const auto& output : graph.outputs) {
    if (output.value >= valueCount) {
      throw FormatError("output \"" + output.name + "\" refers to a value that does not exist");
    }
  }
  return steps;
}

// Dependency order, fixed once: a step runs after the steps computing its inputs. Kahn's
// algorithm, taking ready steps in file order.
std::vector<PlanStep> dependencyOrder(const format::Graph& graph, std::vector<PlanStep> steps,
                                      const std::vector<std::int64_t>& producer) {
  // waitingOn counts, per step, its reads of intermediates; readers lists the steps reading each
  // value. A step that reads one value twice is counted and listed twice, so both decrements
  // happen.
  std::vector<int> waitingOn(steps.size(), 0);
  std::vector<std::vector<std::size_t>> readers(graph.values.size());
  for (std::size_t s = 0; s < steps.size(); ++s) {
    for (auto input : steps[s].inputs) {
      const auto& value = graph.values[input];
      // Inputs and constants exist before any step runs, so they never hold a step back.
      if (value.kind != ValueKind::intermediate) continue;
      if (producer[input] < 0) throw FormatError("value \"" + value.name + "\" is never computed");
      ++waitingOn[s];
      readers[input].push_back(s);
    }
  }
  // A std::set iterates in ascending order, so begin() is the lowest ready index and the order is
  // the same on every load.
  std::set<std::size_t> ready;
  for (std::size_t s = 0; s < steps.size(); ++s) {
    if (waitingOn[s] == 0) ready.insert(s);
  }
  std::vector<PlanStep> ordered;
  while (!ready.empty()) {
    const std::size_t s = *ready.begin();
    ready.erase(ready.begin());
    ordered.push_back(steps[s]);
    // producer ensures one writer per value, so each read is released exactly once.
    for (auto reader : readers[steps[s].output]) {
      if (--waitingOn[reader] == 0) ready.insert(reader);
    }
  }
  // Steps still waiting when nothing is ready depend on each other. For example, node 0 reads b
  // and writes a, while node 1 reads a and writes b.
  if (ordered.size() != steps.size()) throw FormatError("the graph has a cycle");
  for (const auto& output : graph.outputs) {
    const auto& value = graph.values[output.value];
    if (value.kind == ValueKind::intermediate && producer[output.value] < 0) {
      throw FormatError("output \"" + output.name + "\" is never computed");
    }
  }
  return ordered;
}

// The views an op's constant check reads: the constants where they lie in `weights`, and no data
// for the other inputs.
std::vector<TensorView> constantViews(const format::Graph& graph, const PlanStep& step,
                                      std::span<const std::byte> weights) {
  std::vector<TensorView> views;
  for (auto input : step.inputs) {
    const auto& value = graph.values[input];
    // checkValues has already bounded the offset, so this pointer lies inside `weights`.
    std::byte* data = value.kind == ValueKind::constant
                          ? const_cast<std::byte*>(weights.data()) + value.weightsOffset
                          : nullptr;
    views.push_back(contiguousView(value.type.type, value.type.shape, data));
  }
  return views;
}

// Every node's result must be what the file declares for it, so buffers can be planned and
// the ops can trust their inputs; and the constants it reads must be what its op accepts.
void checkNodes(const format::Graph& graph, const std::vector<PlanStep>& steps,
                std::span<const std::byte> weights) {
  for (const auto& step : steps) {
    const auto& node = graph.nodes[step.node];
    const auto& declared = graph.values[step.output];
    const std::string where = "node " + std::to_string(step.node) + " (" + node.op +
                              ") computing \"" + declared.name + "\"";
    // Steps come in dependency order, so each intermediate input's declared type was already
    // confirmed by the step that computes it.
    std::vector<ops::TensorType> inputTypes;
    for (auto input : step.inputs) inputTypes.push_back(graph.values[input].type);
    ops::TensorType computed;
    try {
      // An OpError becomes a FormatError prefixed with the node, op and result name.
      computed = ops::inferOutputType(*step.op, inputTypes, node.attributes);
    } catch (const ops::OpError& error) {
      throw FormatError(where + ": " + error.what());
    }
    // The whole type, element type and shape, must match exactly.
    if (computed != declared.type) {
      throw FormatError(where + " gives " + ops::describeTensorType(computed) +
                        " but the file declares " + ops::describeTensorType(declared.type));
    }
    if (step.op->traits.checkConstants == nullptr) continue;
    try {
      step.op->traits.checkConstants(constantViews(graph, step, weights), node.attributes);
    } catch (const ops::OpError& error) {
      throw FormatError(where + ": " + error.what());
    }
  }
}

}  // namespace

// The order of the passes matters: bounds are proven before any later pass indexes with them, and
// checkNodes needs the dependency order.
std::vector<PlanStep> checkedSteps(const format::Graph& graph, std::span<const std::byte> weights) {
  checkValues(graph, weights.size());
  std::vector<std::int64_t> producer;
  auto steps = nodeSteps(graph, producer);
  steps = dependencyOrder(graph, std::move(steps), producer);
  checkNodes(graph, steps, weights);
  return steps;
}

ModelDescription describeInterface(const format::Graph& graph) {
  ModelDescription description;
  std::set<std::string> outputNames;
  for (const auto& value : graph.values) {
    if (value.kind != ValueKind::input) continue;
    description.inputNames.push_back(value.name);
    description.inputDescriptionsByName[value.name] = {value.type.shape, value.type.type};
  }
  for (const auto& output : graph.outputs) {
    // An empty name fails as well as a repeated one, both with the same message.
    if (output.name.empty() || !outputNames.insert(output.name).second) {
      throw FormatError("output name \"" + output.name + "\" is empty or used twice");
    }
    // This index is in range only for a graph that has passed checkedSteps.
    const auto& type = graph.values[output.value].type;
    description.outputNames.push_back(output.name);
    description.outputDescriptionsByName[output.name] = {type.shape, type.type};
  }
  return description;
}

}  // namespace hushscribe::runtime
