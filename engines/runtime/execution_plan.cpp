#include "engines/runtime/execution_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

#include "engines/runtime/float16.h"
#include "engines/runtime/format/byte_io.h"
#include "engines/runtime/kernels/packed_product.h"
#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/packed_matmul.h"
#include "engines/runtime/runtime_error.h"

namespace hushscribe::runtime {

using format::FormatError;
using format::ValueKind;

namespace {

constexpr std::uint64_t kMaximumTensorBytes = std::uint64_t{1} << 40;
constexpr std::size_t kAlignment = 64;

std::uint64_t tensorBytes(const TensorType& type) {
  std::uint64_t count = 1;
  for (auto d : type.shape) {
    if (d > 0 && count > kMaximumTensorBytes / static_cast<std::uint64_t>(d)) {
      return kMaximumTensorBytes + 1;
    }
    count *= static_cast<std::uint64_t>(d);
  }
  return count * elementSize(type.type);
}

std::uint64_t aligned(std::uint64_t bytes) {
  return (bytes + kAlignment - 1) / kAlignment * kAlignment;
}

std::byte* allocate(std::size_t bytes) {
  auto* memory =
      static_cast<std::byte*>(std::aligned_alloc(kAlignment, aligned(std::max(bytes, kAlignment))));
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

// The memory of one prediction at a time: the planned intermediates, and what is kept of the
// input-memo groups together with the input contents it was computed from.
struct ExecutionPlan::Workspace {
  Workspace(std::size_t bytes, std::size_t keptBytes, std::size_t groups)
      : memory(allocate(bytes)), kept(allocate(keptBytes)), seen(groups), valid(groups, false) {}
  ~Workspace() {
    std::free(memory);
    std::free(kept);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  std::byte* memory;
  std::byte* kept;
  std::vector<std::vector<std::byte>> seen;
  std::vector<bool> valid;
  // Views of every value and each step's inputs, made on first use: only the model inputs'
  // views change between predictions, so a step (a decoding step above all) allocates nothing
  // for them.
  bool viewsMade = false;
  std::vector<TensorView> views;
  std::vector<std::vector<TensorView>> stepInputs;
  std::vector<std::pair<std::size_t, std::size_t>> inputSlots;  // (step, input) of model inputs
  std::vector<bool> skip;
};

ExecutionPlan::ExecutionPlan(format::ModelFile file) : file_(std::move(file)) {
  PackedProducts packed;
  prepare(packed);
}

ExecutionPlan::ExecutionPlan(format::ModelFile file, PackedProducts& packed)
    : file_(std::move(file)) {
  prepare(packed);
}

void ExecutionPlan::prepare(PackedProducts& packed) {
  checkValues();
  orderSteps();
  inferTypes();
  planMemo();
  packProducts(packed);
  fuseEpilogues();
  planWorkspace();
  describe();
}

ExecutionPlan::~ExecutionPlan() = default;

void ExecutionPlan::checkValues() {
  std::set<std::string> names;
  for (const auto& value : file_.graph.values) {
    if (value.name.empty()) throw FormatError("a value has no name");
    if (!names.insert(value.name).second) {
      throw FormatError("value name \"" + value.name + "\" is used twice");
    }
    const std::uint64_t bytes = tensorBytes(value.type);
    if (bytes > kMaximumTensorBytes) throw FormatError("value \"" + value.name + "\" is too large");
    if (value.kind != ValueKind::constant && !isArrayType(value.type.type)) {
      throw FormatError("value \"" + value.name + "\" has element type " +
                        dataTypeName(value.type.type) + ", which only constants may have");
    }
    if (value.kind == ValueKind::constant &&
        (value.weightsOffset % elementSize(value.type.type) != 0 ||
         value.weightsOffset > file_.weights.size() ||
         bytes > file_.weights.size() - value.weightsOffset)) {
      throw FormatError("constant \"" + value.name + "\" lies outside the weights section");
    }
  }
}

// Dependency order, fixed once: a node runs after the nodes computing its inputs.
void ExecutionPlan::orderSteps() {
  const auto& graph = file_.graph;
  const auto valueCount = graph.values.size();
  std::vector<std::int64_t> producer(valueCount, -1);
  for (std::size_t n = 0; n < graph.nodes.size(); ++n) {
    const auto& node = graph.nodes[n];
    const std::string where = "node " + std::to_string(n) + " (" + node.op + ")";
    const OpDefinition* op = findOp(node.op);
    if (op == nullptr) throw FormatError(where + " uses an unknown op");
    const auto arity = static_cast<int>(node.inputs.size());
    if (arity < op->minimumInputs || arity > op->maximumInputs) {
      throw FormatError(where + " has " + std::to_string(arity) + " inputs, the op takes " +
                        std::to_string(op->minimumInputs) + " to " +
                        std::to_string(op->maximumInputs));
    }
    for (auto input : node.inputs) {
      if (input >= valueCount) throw FormatError(where + " reads a value that does not exist");
    }
    if (node.output >= valueCount || graph.values[node.output].kind != ValueKind::intermediate) {
      throw FormatError(where + " writes to something other than an intermediate value");
    }
    if (producer[node.output] >= 0) {
      throw FormatError("value \"" + graph.values[node.output].name + "\" is computed twice");
    }
    producer[node.output] = static_cast<std::int64_t>(n);
    Step step;
    step.op = op;
    step.node = n;
    step.inputs = node.inputs;
    step.output = node.output;
    step.result = node.output;
    steps_.push_back(std::move(step));
  }
  for (const auto& output : graph.outputs) {
    if (output.value >= valueCount) {
      throw FormatError("output \"" + output.name + "\" refers to a value that does not exist");
    }
  }
  // Kahn's algorithm, taking ready nodes in file order so the order is the same every load.
  std::vector<int> waitingOn(steps_.size(), 0);
  std::vector<std::vector<std::size_t>> readers(valueCount);
  for (std::size_t s = 0; s < steps_.size(); ++s) {
    for (auto input : steps_[s].inputs) {
      const auto& value = graph.values[input];
      if (value.kind != ValueKind::intermediate) continue;
      if (producer[input] < 0) throw FormatError("value \"" + value.name + "\" is never computed");
      ++waitingOn[s];
      readers[input].push_back(s);
    }
  }
  std::set<std::size_t> ready;
  for (std::size_t s = 0; s < steps_.size(); ++s) {
    if (waitingOn[s] == 0) ready.insert(s);
  }
  std::vector<Step> ordered;
  while (!ready.empty()) {
    const std::size_t s = *ready.begin();
    ready.erase(ready.begin());
    ordered.push_back(steps_[s]);
    for (auto reader : readers[steps_[s].output]) {
      if (--waitingOn[reader] == 0) ready.insert(reader);
    }
  }
  if (ordered.size() != steps_.size()) throw FormatError("the graph has a cycle");
  steps_ = std::move(ordered);
  for (const auto& output : graph.outputs) {
    const auto& value = graph.values[output.value];
    if (value.kind == ValueKind::intermediate && producer[output.value] < 0) {
      throw FormatError("output \"" + output.name + "\" is never computed");
    }
  }
}

// Every node's result must be what the file declares for it, so buffers can be planned and
// the ops can trust their inputs.
void ExecutionPlan::inferTypes() {
  const auto& graph = file_.graph;
  for (const auto& step : steps_) {
    const auto& node = graph.nodes[step.node];
    const auto& declared = graph.values[step.output];
    const std::string where = "node " + std::to_string(step.node) + " (" + node.op +
                              ") computing \"" + declared.name + "\"";
    std::vector<TensorType> inputTypes;
    for (auto input : step.inputs) inputTypes.push_back(graph.values[input].type);
    TensorType computed;
    try {
      computed = inferOutputType(*step.op, inputTypes, node.attributes);
    } catch (const OpError& error) {
      throw FormatError(where + ": " + error.what());
    }
    if (computed != declared.type) {
      throw FormatError(where + " gives " + describeTensorType(computed) +
                        " but the file declares " + describeTensorType(declared.type));
    }
  }
}

namespace {

// The stored form of a product's constant weights, or nothing when the step is not a product of
// float32 rows by rank-2 constant weights (with a constant bias, if any).
std::optional<kernels::StoredWeights> constantWeights(const format::Graph& graph,
                                                      const format::GraphNode& node,
                                                      const std::byte* weights) {
  if (!isMatrixProduct(node.op)) return std::nullopt;
  const auto& values = graph.values;
  const auto isConstant = [&](std::uint32_t v) { return values[v].kind == ValueKind::constant; };
  const auto at = [&](std::uint32_t v) { return weights + values[v].weightsOffset; };
  const auto& rows = values[node.inputs[0]].type;
  const auto& b = values[node.inputs[1]].type;
  if (rows.type != DataType::float32 || b.shape.size() != 2 || !isConstant(node.inputs[1])) {
    return std::nullopt;
  }
  for (std::size_t i = 2; i < node.inputs.size(); ++i) {
    if (!isConstant(node.inputs[i])) return std::nullopt;
  }
  if (node.op == "quantizedMatmul") {
    return kernels::StoredWeights{weightStorageOf(b.type),
                                  at(node.inputs[1]),
                                  b.shape[1],
                                  b.shape[0],
                                  1,
                                  b.shape[1],
                                  reinterpret_cast<const float*>(at(node.inputs[2]))};
  }
  if (intAttribute(node.attributes, "transposeA", 0) != 0) return std::nullopt;
  const kernels::WeightStorage storage = weightStorageOf(b.type);
  if (intAttribute(node.attributes, "transposeB", 0) != 0) {  // stored [N, K]
    return kernels::StoredWeights{storage, at(node.inputs[1]), b.shape[1], b.shape[0],
                                  1,       b.shape[1],         nullptr};
  }
  return kernels::StoredWeights{storage, at(node.inputs[1]), b.shape[0], b.shape[1], b.shape[1], 1,
                                nullptr};
}

// A product's constant bias as float32 values, or nothing.
std::vector<float> constantBias(const format::Graph& graph, const format::GraphNode& node,
                                const std::byte* weights) {
  const std::size_t biasInput = node.op == "quantizedMatmul" ? 3 : 2;
  if (node.inputs.size() <= biasInput) return {};
  const auto& value = graph.values[node.inputs[biasInput]];
  std::vector<float> bias(static_cast<std::size_t>(elementCount(value.type.shape)));
  const std::byte* data = weights + value.weightsOffset;
  if (value.type.type == DataType::float16) {
    halvesToFloats(reinterpret_cast<const std::uint16_t*>(data), bias.data(), bias.size());
  } else {
    std::memcpy(bias.data(), data, bias.size() * sizeof(float));
  }
  return bias;
}

}  // namespace

// Products of many rows by constant weights (everything but decoding steps) are bound by
// arithmetic: their weights are packed once here, in the layout and precision the kernel runs
// fastest. Products that share weights and bias, in this graph or in another graph of the same
// file, share the packed copy. Single rows read the weights where they lie, which for reduced
// precision is what bounds a decoding step.
void ExecutionPlan::packProducts(PackedProducts& packed) {
  const auto& graph = file_.graph;
  std::vector<std::pair<Step*, std::vector<std::uint64_t>>> wanted;
  std::vector<std::vector<std::uint64_t>> toPack;
  std::vector<kernels::StoredWeights> toPackWeights;
  std::vector<std::size_t> toPackNodes;
  for (auto& step : steps_) {
    const auto& node = graph.nodes[step.node];
    const auto weights = constantWeights(graph, node, file_.weights.data());
    if (!weights || weights->k == 0 || weights->n == 0) continue;
    if (elementCount(graph.values[node.inputs[0]].type.shape) / weights->k <= 1) continue;
    // Constants are told apart by where they lie in the shared weights section.
    std::vector<std::uint64_t> key{
        node.op == "matmul" ? 0u : 1u,
        static_cast<std::uint64_t>(intAttribute(node.attributes, "transposeB", 0))};
    for (std::size_t i = 1; i < node.inputs.size(); ++i) {
      const auto& value = graph.values[node.inputs[i]];
      key.push_back(value.weightsOffset);
      key.push_back(static_cast<std::uint64_t>(value.type.type));
      for (auto d : value.type.shape) key.push_back(static_cast<std::uint64_t>(d));
    }
    if (packed.emplace(key, nullptr).second) {
      toPack.push_back(key);
      toPackWeights.push_back(*weights);
      toPackNodes.push_back(step.node);
    }
    wanted.emplace_back(&step, std::move(key));
  }
  // Packing reorders every weight of a large model: the machine's threads share it. The packed
  // copy is what runs from then on, so the mapped original need not stay resident; giving it
  // back as each product is packed keeps the peak near one copy of the weights.
  std::vector<std::shared_ptr<const kernels::PackedProduct>> made(toPack.size());
  ThreadPool::shared().parallelFor(
      static_cast<std::int64_t>(toPack.size()), 1, [&](std::int64_t begin, std::int64_t end) {
        for (auto i = static_cast<std::size_t>(begin); i < static_cast<std::size_t>(end); ++i) {
          const auto& node = graph.nodes[toPackNodes[i]];
          const auto bias = constantBias(graph, node, file_.weights.data());
          made[i] = std::make_shared<const kernels::PackedProduct>(
              toPackWeights[i], bias.empty() ? nullptr : bias.data());
          const auto& weights = graph.values[node.inputs[1]];
          if (file_.mapping) {
            file_.mapping->releasePages(file_.weights.subspan(
                weights.weightsOffset, static_cast<std::size_t>(tensorBytes(weights.type))));
          }
        }
      });
  for (std::size_t i = 0; i < toPack.size(); ++i) packed[toPack[i]] = made[i];
  for (auto& [step, key] : wanted) step->packed = packed[key];
}

// A packed product whose result only an activation reads, and/or whose (activated) result only a
// residual addition reads, does their work in its epilogue while the rows are in cache: one pass
// over memory and one hand-off to the pool instead of three. The residual must be a computed or
// constant tensor of the same shape, ready before the product runs; all steps must share their
// memo group, so that they are skipped or run together.
void ExecutionPlan::fuseEpilogues() {
  const auto& values = file_.graph.values;
  std::vector<int> readers(values.size(), 0);
  std::vector<std::int64_t> readerStep(values.size(), -1), producerStep(values.size(), -1);
  for (std::size_t s = 0; s < steps_.size(); ++s) {
    producerStep[steps_[s].output] = static_cast<std::int64_t>(s);
    for (auto input : steps_[s].inputs) {
      ++readers[input];
      readerStep[input] = static_cast<std::int64_t>(s);
    }
  }
  for (const auto& output : file_.graph.outputs) ++readers[output.value];
  // The single step that reads `value` and nothing else reads it, if it is in `group`.
  const auto soleReader = [&](std::uint32_t value, int group) -> Step* {
    if (readers[value] != 1 || readerStep[value] < 0) return nullptr;
    const auto s = static_cast<std::size_t>(readerStep[value]);
    return memo_.stepGroup[s] == group ? &steps_[s] : nullptr;
  };
  for (std::size_t s = 0; s < steps_.size(); ++s) {
    Step& product = steps_[s];
    if (!product.packed) continue;
    const int group = memo_.stepGroup[s];
    const TensorType& type = values[product.output].type;
    Step* next = soleReader(product.output, group);
    if (next && next->inputs.size() == 1) {
      const std::string_view op = next->op->name;
      const auto activation = op == "relu"   ? kernels::Activation::relu
                              : op == "silu" ? kernels::Activation::silu
                              : op == "gelu" ? kernels::Activation::gelu
                                             : kernels::Activation::none;
      if (activation != kernels::Activation::none) {
        product.activation = activation;
        product.result = next->output;
        next->fusedAway = true;
        next = soleReader(next->output, group);
      }
    }
    if (next && next->op->name == "add" && next->inputs.size() == 2) {
      const std::uint32_t other =
          next->inputs[0] == product.result ? next->inputs[1] : next->inputs[0];
      const auto& residual = values[other];
      const bool ready = residual.kind == ValueKind::constant ||
                         (residual.kind == ValueKind::intermediate &&
                          producerStep[other] < static_cast<std::int64_t>(s));
      if (other != product.result && ready && residual.type == type &&
          values[next->output].type == type) {
        product.residual = other;
        product.result = next->output;
        next->fusedAway = true;
      }
    }
  }
}

std::size_t ExecutionPlan::fusedSteps() const {
  return static_cast<std::size_t>(
      std::count_if(steps_.begin(), steps_.end(), [](const Step& s) { return s.fusedAway; }));
}

void ExecutionPlan::planMemo() {
  std::vector<std::size_t> stepNodes;
  for (const auto& step : steps_) stepNodes.push_back(step.node);
  memo_ = planInputMemo(file_.graph, stepNodes);
  keptOffsets_.assign(file_.graph.values.size(), kNotKept);
  for (const auto& group : memo_.groups) {
    for (auto v : group.frontier) {
      keptOffsets_[v] = keptBytes_;
      keptBytes_ += aligned(tensorBytes(file_.graph.values[v].type));
    }
  }
}

// Greedy placement, largest first: each intermediate gets the lowest offset not used by a tensor
// alive at the same time. Outputs stay alive to the end, since they are copied out last.
void ExecutionPlan::planWorkspace() {
  const auto& values = file_.graph.values;
  const std::size_t end = steps_.size();
  std::vector<std::size_t> born(values.size(), 0), dies(values.size(), 0);
  std::vector<std::uint32_t> planned;
  for (std::size_t s = 0; s < steps_.size(); ++s) {
    born[steps_[s].output] = s;
    dies[steps_[s].output] = s;
    planned.push_back(steps_[s].output);
    for (auto input : steps_[s].inputs) dies[input] = std::max(dies[input], s);
  }
  // A fused product writes its result from its own step on.
  for (std::size_t s = 0; s < steps_.size(); ++s) {
    born[steps_[s].result] = std::min(born[steps_[s].result], s);
    if (steps_[s].residual) dies[*steps_[s].residual] = std::max(dies[*steps_[s].residual], s);
  }
  for (const auto& output : file_.graph.outputs) dies[output.value] = end;
  std::stable_sort(planned.begin(), planned.end(), [&](auto a, auto b) {
    return tensorBytes(values[a].type) > tensorBytes(values[b].type);
  });
  workspaceOffsets_.assign(values.size(), 0);
  std::vector<std::uint32_t> placed;
  for (auto v : planned) {
    if (keptOffsets_[v] != kNotKept) continue;
    const std::uint64_t size = aligned(tensorBytes(values[v].type));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> busy;
    for (auto other : placed) {
      if (born[other] <= dies[v] && born[v] <= dies[other]) {
        busy.emplace_back(workspaceOffsets_[other],
                          workspaceOffsets_[other] + aligned(tensorBytes(values[other].type)));
      }
    }
    std::sort(busy.begin(), busy.end());
    std::uint64_t offset = 0;
    for (const auto& [from, to] : busy) {
      if (offset + size <= from) break;
      offset = std::max(offset, to);
    }
    workspaceOffsets_[v] = offset;
    workspaceBytes_ = std::max<std::size_t>(workspaceBytes_, offset + size);
    placed.push_back(v);
  }
}

void ExecutionPlan::describe() {
  std::set<std::string> outputNames;
  for (const auto& value : file_.graph.values) {
    if (value.kind != ValueKind::input) continue;
    description_.inputNames.push_back(value.name);
    description_.inputDescriptionsByName[value.name] = {value.type.shape, value.type.type};
  }
  for (const auto& output : file_.graph.outputs) {
    if (output.name.empty() || !outputNames.insert(output.name).second) {
      throw FormatError("output name \"" + output.name + "\" is empty or used twice");
    }
    const auto& type = file_.graph.values[output.value].type;
    description_.outputNames.push_back(output.name);
    description_.outputDescriptionsByName[output.name] = {type.shape, type.type};
  }
}

std::unique_ptr<ExecutionPlan::Workspace> ExecutionPlan::takeWorkspace() const {
  {
    std::lock_guard lock(workspacesMutex_);
    if (!idleWorkspaces_.empty()) {
      auto workspace = std::move(idleWorkspaces_.back());
      idleWorkspaces_.pop_back();
      return workspace;
    }
  }
  return std::make_unique<Workspace>(workspaceBytes_, keptBytes_, memo_.groups.size());
}

void ExecutionPlan::makeViews(Workspace& workspace) const {
  const auto& values = file_.graph.values;
  workspace.views.assign(values.size(), TensorView{});
  for (std::size_t v = 0; v < values.size(); ++v) {
    const auto& value = values[v];
    if (value.kind == ValueKind::constant) {
      workspace.views[v] =
          contiguousView(value.type.type, value.type.shape,
                         const_cast<std::byte*>(file_.weights.data()) + value.weightsOffset);
    } else if (value.kind == ValueKind::intermediate) {
      workspace.views[v] =
          contiguousView(value.type.type, value.type.shape,
                         keptOffsets_[v] != kNotKept ? workspace.kept + keptOffsets_[v]
                                                     : workspace.memory + workspaceOffsets_[v]);
    }
  }
  workspace.stepInputs.assign(steps_.size(), {});
  for (std::size_t s = 0; s < steps_.size(); ++s) {
    for (std::size_t i = 0; i < steps_[s].inputs.size(); ++i) {
      const auto v = steps_[s].inputs[i];
      workspace.stepInputs[s].push_back(workspace.views[v]);
      if (values[v].kind == ValueKind::input) workspace.inputSlots.emplace_back(s, i);
    }
  }
  workspace.skip.assign(memo_.groups.size(), false);
  workspace.viewsMade = true;
}

void ExecutionPlan::giveBackWorkspace(std::unique_ptr<Workspace> workspace) const {
  std::lock_guard lock(workspacesMutex_);
  idleWorkspaces_.push_back(std::move(workspace));
}

namespace {

void checkFits(const MultiArray& array, const TensorType& expected, const std::string& what,
               const std::string& modelName) {
  if (array.dataType() != expected.type || array.shape() != expected.shape) {
    throw RuntimeError(RuntimeError::Kind::predictionFailed,
                       "Model \"" + modelName + "\": " + what + " is " +
                           describeTensorType({array.dataType(), array.shape()}) + ", expected " +
                           describeTensorType(expected));
  }
}

}  // namespace

std::map<std::string, MultiArray> ExecutionPlan::run(const FeatureProvider& inputs,
                                                     const PredictionOptions& options,
                                                     ThreadPool& pool,
                                                     const std::string& modelName) const {
  const auto& graph = file_.graph;
  const auto fail = [&](const std::string& problem) {
    return RuntimeError(RuntimeError::Kind::predictionFailed,
                        "Model \"" + modelName + "\": " + problem);
  };
  // Everything is checked before anything runs, so a refused call writes no backing.
  for (const auto& [name, backing] : options.outputBackings) {
    const auto found = description_.outputDescriptionsByName.find(name);
    if (found == description_.outputDescriptionsByName.end()) {
      throw fail("output backing \"" + name + "\" names no output of the model");
    }
    checkFits(backing, {found->second.dataType, found->second.shape},
              "output backing \"" + name + "\"", modelName);
  }
  std::vector<MultiArray> heldInputs;
  auto workspace = takeWorkspace();
  struct ReturnWorkspace {
    const ExecutionPlan* plan;
    std::unique_ptr<Workspace>& workspace;
    ~ReturnWorkspace() { plan->giveBackWorkspace(std::move(workspace)); }
  } returnWorkspace{this, workspace};
  if (!workspace->viewsMade) makeViews(*workspace);
  auto& views = workspace->views;
  for (std::size_t v = 0; v < graph.values.size(); ++v) {
    const auto& value = graph.values[v];
    if (value.kind != ValueKind::input) continue;
    const auto feature = inputs.featureValue(value.name);
    if (!feature) throw fail("input \"" + value.name + "\" is missing");
    heldInputs.push_back(feature->multiArrayValue());
    checkFits(heldInputs.back(), value.type, "input \"" + value.name + "\"", modelName);
    views[v] = heldInputs.back().view();
  }
  for (const auto& [step, input] : workspace->inputSlots) {
    workspace->stepInputs[step][input] = views[steps_[step].inputs[input]];
  }
  // A group whose input holds what it held last time keeps its results.
  auto& skip = workspace->skip;
  for (std::size_t g = 0; g < memo_.groups.size(); ++g) {
    const TensorView& input = views[memo_.groups[g].input];
    const std::size_t bytes = static_cast<std::size_t>(input.count()) * elementSize(input.type);
    thread_local std::vector<std::byte> dense;
    const std::byte* contents = input.data;
    if (!input.isContiguous()) {
      dense.resize(bytes);
      copyElements(input, contiguousView(input.type, input.shape, dense.data()), pool);
      contents = dense.data();
    }
    auto& seen = workspace->seen[g];
    skip[g] = workspace->valid[g] && seen.size() == bytes &&
              (bytes == 0 || std::memcmp(seen.data(), contents, bytes) == 0);
    if (!skip[g]) {
      workspace->valid[g] = false;
      seen.assign(contents, contents + bytes);
    }
  }
  for (std::size_t s = 0; s < steps_.size(); ++s) {
    const auto& step = steps_[s];
    if (memo_.stepGroup[s] >= 0 && skip[static_cast<std::size_t>(memo_.stepGroup[s])]) continue;
    if (step.fusedAway) continue;
    if (step.packed) {
      runPackedMatmul(
          *step.packed, views[step.inputs[0]], views[step.result],
          {step.activation,
           step.residual ? reinterpret_cast<const float*>(views[*step.residual].data) : nullptr},
          pool);
      continue;
    }
    try {
      step.op->run(workspace->stepInputs[s], views[step.output], graph.nodes[step.node].attributes,
                   pool);
    } catch (const OpError& error) {
      throw fail("node " + std::to_string(step.node) + " (" + std::string(step.op->name) +
                 "): " + error.what());
    }
  }
  workspace->valid.assign(memo_.groups.size(), true);
  // An output that passes an input straight through is copied aside first: a backing written
  // below may be that very input.
  std::vector<TensorView> sources;
  std::vector<MultiArray> passedThrough;
  for (const auto& output : graph.outputs) {
    const auto& value = graph.values[output.value];
    if (value.kind == ValueKind::input) {
      passedThrough.emplace_back(value.type.shape, value.type.type);
      copyElements(views[output.value], passedThrough.back().view(), pool);
      sources.push_back(passedThrough.back().view());
    } else {
      sources.push_back(views[output.value]);
    }
  }
  std::map<std::string, MultiArray> results;
  for (std::size_t o = 0; o < graph.outputs.size(); ++o) {
    const auto& output = graph.outputs[o];
    const auto& type = graph.values[output.value].type;
    const auto backing = options.outputBackings.find(output.name);
    MultiArray target = backing != options.outputBackings.end() ? backing->second
                                                                : MultiArray(type.shape, type.type);
    copyElements(sources[o], target.view(), pool);
    results.emplace(output.name, std::move(target));
  }
  return results;
}

}  // namespace hushscribe::runtime
