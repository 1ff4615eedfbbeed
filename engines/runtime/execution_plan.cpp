/*
 * Builds a runnable plan from a model file once, then serves concurrent predictions from it.
 * Construction orders and checks the steps, plans the input-memo groups, packs products, fuses
 * their epilogues, plans memory and decides whether the graph stays on the calling thread. Each
 * run takes a pooled Workspace, points its views at the caller's inputs, and decides per memo
 * group whether the kept results still hold. It then runs the remaining steps and copies the
 * outputs into backings or new arrays before the workspace goes back to the pool.
 */
#include "engines/runtime/execution_plan.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engines/runtime/epilogue_fusion.h"
#include "engines/runtime/graph_checks.h"
#include "engines/runtime/ops/elementwise_kernels.h"
#include "engines/runtime/ops/packed_matmul.h"
#include "engines/runtime/plan_profile.h"
#include "engines/runtime/pool_hand_offs.h"
#include "engines/runtime/runtime_error.h"

namespace hushscribe::runtime {

using format::ValueKind;

// The memory of one prediction at a time: the planned intermediates, and what is kept of the
// input-memo groups together with the input contents it was computed from and, when that input's
// array could tell, its write stamp then.
struct ExecutionPlan::Workspace {
  // `shared` given, the intermediates lie there and the workspace holds no block of its own.
  Workspace(const MemoryPlan& plan, std::size_t groups, const SharedWorkspace* shared)
      : memory(shared ? 0 : plan.workspaceBytes()),
        intermediates(shared ? shared->data() : memory.data()),
        kept(plan.keptBytes()),
        seen(groups),
        seenStamps(groups),
        valid(groups, false) {}
  // Owned intermediate storage; it is empty when a shared workspace holds the intermediates
  // instead.
  AlignedBlock memory;
  std::byte* intermediates;
  // Storage for memo-group results that must survive between predictions, placed by the memory
  // plan.
  AlignedBlock kept;
  // Per group, a dense copy of the input contents the kept results came from.
  std::vector<std::vector<std::byte>> seen;
  std::vector<std::optional<std::uint64_t>> seenStamps;
  // Per group, whether the kept results are complete: cleared when the input changes and set again
  // only after a run finishes every step.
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

namespace {

// Sums with saturation, so a huge graph yields the largest value instead of wrapping; scratch is
// the maximum over steps, not their sum, because run() executes steps one at a time.
std::uint64_t predictionBytes(const format::Graph& graph, std::span<const PlanStep> steps,
                              const InputMemo& memo, const MemoryPlan& memory) {
  std::uint64_t bytes = saturatingSum(memory.workspaceBytes(), memory.keptBytes());
  for (const auto& value : graph.values) {
    if (value.kind == ValueKind::input) bytes = saturatingSum(bytes, tensorBytes(value.type));
  }
  for (const auto& group : memo.groups) {
    // The copy of each group's input that the workspace keeps for comparison.
    bytes = saturatingSum(bytes, tensorBytes(graph.values[group.input].type));
  }
  for (const auto& output : graph.outputs) {
    bytes = saturatingSum(bytes, tensorBytes(graph.values[output.value].type));
  }
  std::uint64_t scratch = 0;
  for (const auto& step : steps) {
    if (step.op->traits.scratchBytes == nullptr) continue;
    std::vector<ops::TensorType> inputTypes;
    for (auto input : step.inputs) inputTypes.push_back(graph.values[input].type);
    scratch = std::max(scratch,
                       step.op->traits.scratchBytes(inputTypes, graph.nodes[step.node].attributes));
  }
  return saturatingSum(bytes, scratch);
}

// The most elements a value of a graph run on the calling thread may have: a row of logits over a
// large vocabulary, far below any window of audio.
constexpr std::int64_t kCallerOnlyElements = std::int64_t{1} << 16;

// Constants do not count, because they are read from the mapped file rather than computed.
bool onlySmallValues(const format::Graph& graph) {
  return std::all_of(graph.values.begin(), graph.values.end(), [](const format::GraphValue& value) {
    return value.kind == ValueKind::constant ||
           elementCount(value.type.shape) <= kCallerOnlyElements;
  });
}

// Per step, the large constants it alone reads from the file unpacked, read whole in every
// prediction of a window (a layer's projected positions). A table that a product of one row (a
// decoding step's logits) or several steps read stays resident: reading it in again at every
// token would cost more than it saves.
std::vector<std::vector<std::span<const std::byte>>> largeConstantsReadOnce(
    const format::ModelFile& file, std::span<const PlanStep> steps) {
  // 256 KiB; smaller constants stay resident.
  constexpr std::uint64_t kReleasedConstantBytes = 256 << 10;
  const auto& values = file.graph.values;
  std::vector<int> readers(values.size(), 0);
  for (const auto& step : steps) {
    for (const auto input : step.inputs) ++readers[input];
  }
  std::vector<std::vector<std::span<const std::byte>>> released(steps.size());
  // Without a memory mapping there are no pages to give back, so every list stays empty.
  for (std::size_t s = 0; s < steps.size() && file.mapping; ++s) {
    const auto& step = steps[s];
    if (step.inputs.empty()) continue;
    const auto& first = values[step.inputs[0]].type.shape;
    // A first input of rank 0, or one whose element count equals its last dimension (such as [1,
    // 1, 1000]), is a single row; [4, 512] has 2048 elements, not 512, so it is not.
    const bool oneRow = first.empty() || elementCount(first) == first.back();
    // Packed products are skipped because their weights are packed, and so are products of one
    // row, whose tables stay resident.
    if (step.packed || (step.op->traits.product && oneRow)) continue;
    for (const auto input : step.inputs) {
      const auto bytes = tensorBytes(values[input].type);
      // Only a constant that this one step reads, and that is at least the threshold size, is
      // released.
      if (values[input].kind != ValueKind::constant || readers[input] != 1 ||
          bytes < kReleasedConstantBytes) {
        continue;
      }
      // The range of the file's weights that holds this constant, given back to the mapping after
      // the step has run.
      released[s].push_back(
          file.weights.subspan(values[input].weightsOffset, static_cast<std::size_t>(bytes)));
    }
  }
  return released;
}

// A pool of the calling thread alone.
ThreadPool& callerOnly() {
  static ThreadPool pool(1);
  return pool;
}

}  // namespace

// Packs into a set of its own, shared with no other graph.
ExecutionPlan::ExecutionPlan(format::ModelFile file) : file_(std::move(file)) {
  PackedProducts packed;
  prepare(packed);
}

ExecutionPlan::ExecutionPlan(format::ModelFile file, PackedProducts& packed)
    : file_(std::move(file)) {
  prepare(packed);
}

ExecutionPlan::~ExecutionPlan() = default;

// The order matters: the memo groups come from the checked steps, fusion considers only steps that
// are already packed and needs the memo groups, and the memory and working-memory sizes are
// planned from the fused steps.
void ExecutionPlan::prepare(PackedProducts& packed) {
  steps_ = checkedSteps(file_.graph, file_.weights);
  std::vector<std::size_t> stepNodes;
  for (const auto& step : steps_) stepNodes.push_back(step.node);
  memo_ = planInputMemo(file_.graph, stepNodes);
  packProducts(file_, steps_, packed);
  fuseEpilogues(file_.graph, memo_, steps_);
  memory_ = MemoryPlan(file_.graph, steps_, memo_);
  workingMemoryBytes_ = predictionBytes(file_.graph, steps_, memo_, memory_);
  runsOnCaller_ = onlySmallValues(file_.graph);
  // A graph run on the caller releases nothing; one empty list per step keeps the per-step
  // indexing in run() valid.
  constantsReleasedAfter_ = runsOnCaller_ ? decltype(constantsReleasedAfter_)(steps_.size())
                                          : largeConstantsReadOnce(file_, steps_);
  description_ = describeInterface(file_.graph);
}

std::size_t ExecutionPlan::fusedSteps() const {
  return static_cast<std::size_t>(
      std::count_if(steps_.begin(), steps_.end(), [](const PlanStep& s) { return s.fusedAway; }));
}

void ExecutionPlan::shareWorkspace(std::shared_ptr<SharedWorkspace> workspace) {
  // Refused before it is stored, so intermediates are never placed in a block that is too small.
  if (workspace->bytes() < memory_.workspaceBytes()) {
    throw std::logic_error("a shared workspace smaller than the graph's");
  }
  sharedWorkspace_ = std::move(workspace);
}

// Reuses an idle workspace under the lock; a new one is built outside the lock, so concurrent
// callers each get their own.
std::unique_ptr<ExecutionPlan::Workspace> ExecutionPlan::takeWorkspace() const {
  {
    std::lock_guard lock(workspacesMutex_);
    if (!idleWorkspaces_.empty()) {
      auto workspace = std::move(idleWorkspaces_.back());
      idleWorkspaces_.pop_back();
      return workspace;
    }
  }
  // Built with a block of its own, or pointing at the shared block when shareWorkspace was called.
  return std::make_unique<Workspace>(memory_, memo_.groups.size(), sharedWorkspace_.get());
}

// Done once per workspace: constants view the mapped weights and intermediates view their planned
// addresses, while model inputs stay empty here and each run fills them in.
void ExecutionPlan::makeViews(Workspace& workspace) const {
  const auto& values = file_.graph.values;
  workspace.views.assign(values.size(), TensorView{});
  for (std::size_t v = 0; v < values.size(); ++v) {
    const auto& value = values[v];
    if (value.kind == ValueKind::constant) {
      // The weights are only read, but views take a mutable pointer.
      workspace.views[v] =
          contiguousView(value.type.type, value.type.shape,
                         const_cast<std::byte*>(file_.weights.data()) + value.weightsOffset);
    } else if (value.kind == ValueKind::intermediate) {
      workspace.views[v] =
          contiguousView(value.type.type, value.type.shape,
                         memory_.address(static_cast<std::uint32_t>(v), workspace.intermediates,
                                         workspace.kept.data()));
    }
  }
  workspace.stepInputs.assign(steps_.size(), {});
  for (std::size_t s = 0; s < steps_.size(); ++s) {
    for (std::size_t i = 0; i < steps_[s].inputs.size(); ++i) {
      const auto v = steps_[s].inputs[i];
      workspace.stepInputs[s].push_back(workspace.views[v]);
      // Records where each model input is read, so run() re-points only those slots.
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

void checkFits(const MultiArray& array, const ops::TensorType& expected, const std::string& what,
               const std::string& modelName) {
  if (array.dataType() != expected.type || array.shape() != expected.shape) {
    throw RuntimeError(RuntimeError::Kind::predictionFailed,
                       "Model \"" + modelName + "\": " + what + " is " +
                           ops::describeTensorType({array.dataType(), array.shape()}) +
                           ", expected " + ops::describeTensorType(expected));
  }
}

void runStep(const PlanStep& step, std::span<const TensorView> inputs,
             const std::vector<TensorView>& views, const ops::Attributes& attributes,
             ThreadPool& pool) {
  // A packed product writes to step.result, the output of the last step folded into it; it reads
  // the factor as one float from its constant (1 when there is none) and the residual by pointer.
  if (step.packed) {
    ops::runPackedMatmul(
        *step.packed, views[step.inputs[0]], views[step.result],
        {step.activation,
         step.factor ? *reinterpret_cast<const float*>(views[*step.factor].data) : 1.0f,
         step.residual ? reinterpret_cast<const float*>(views[*step.residual].data) : nullptr},
        pool);
  } else {
    // Other steps run their op on the prepared input views and write to their own output.
    step.op->run(inputs, views[step.output], attributes, pool);
  }
}

}  // namespace

std::map<std::string, MultiArray> ExecutionPlan::run(const FeatureProvider& inputs,
                                                     const PredictionOptions& options,
                                                     ThreadPool& sharedPool,
                                                     const std::string& modelName) const {
  // Small graphs use the one-thread pool, so their ops are not handed to the shared pool.
  ThreadPool& pool = runsOnCaller_ ? callerOnly() : sharedPool;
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
  // Profiled runs time each step and the pool's hand-offs; the others read no clock.
  PlanProfile* const profile = PlanProfile::attached();
  const std::int64_t runStarted = profile ? steadyNanoseconds() : 0;
  std::optional<PoolHandOffs> handOffs;
  std::vector<StepRecord> stepRecords;
  if (profile) {
    handOffs.emplace();
    stepRecords.reserve(steps_.size());
  }
  // Keeps the input arrays alive, so the views taken from them stay usable for the whole run.
  std::vector<MultiArray> heldInputs;
  // Indexed by value; an entry stays empty for values that are not inputs and for arrays that give
  // no stamp.
  std::vector<std::optional<std::uint64_t>> inputStamps(graph.values.size());
  // Held until the outputs are copied out of the workspace.
  std::unique_lock<std::mutex> sharedTurn;
  // Taken before the workspace, so only one run at a time uses the shared intermediates. The
  // returned workspace is destroyed first, so the turn is released only after the outputs are
  // copied.
  if (sharedWorkspace_) sharedTurn = sharedWorkspace_->takeTurn();
  auto workspace = takeWorkspace();
  // Gives the workspace back to the idle list on every exit, including a throw from a check or a
  // step.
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
    views[v] = heldInputs.back().readView();
    inputStamps[v] = heldInputs.back().writeStamp();
  }
  // The per-step input lists were copied from views when they were made, so every slot that reads
  // a model input is refreshed here.
  for (const auto& [step, input] : workspace->inputSlots) {
    workspace->stepInputs[step][input] = views[steps_[step].inputs[input]];
  }
  // A group whose input holds what it held last time keeps its results: known without looking
  // when the input is the same array, unwritten since; else found by comparing the contents.
  auto& skip = workspace->skip;
  for (std::size_t g = 0; g < memo_.groups.size(); ++g) {
    const auto& stamp = inputStamps[memo_.groups[g].input];
    // Needs a stamp now and the same stamp last time; an input without stamps always falls through
    // to the byte comparison.
    if (workspace->valid[g] && stamp && workspace->seenStamps[g] == stamp) {
      skip[g] = true;
      continue;
    }
    // Recorded before comparing, so the next run can take the fast path if the array stays
    // unwritten.
    workspace->seenStamps[g] = stamp;
    const TensorView& input = views[memo_.groups[g].input];
    const std::size_t bytes = static_cast<std::size_t>(input.count()) * elementSize(input.type);
    thread_local std::vector<std::byte> dense;
    const std::byte* contents = input.data;
    if (!input.isContiguous()) {
      dense.resize(bytes);
      ops::copyElements(input, contiguousView(input.type, input.shape, dense.data()), pool);
      contents = dense.data();
    }
    auto& seen = workspace->seen[g];
    // An empty input counts as unchanged once the group is valid; memcmp is not called on zero
    // bytes.
    skip[g] = workspace->valid[g] && seen.size() == bytes &&
              (bytes == 0 || std::memcmp(seen.data(), contents, bytes) == 0);
    if (!skip[g]) {
      // Stays invalid until this run finishes, so if a step throws, the next run recomputes the
      // group instead of trusting half-written results.
      workspace->valid[g] = false;
      seen.assign(contents, contents + bytes);
    }
  }
  for (std::size_t s = 0; s < steps_.size(); ++s) {
    const auto& step = steps_[s];
    // Steps of a group whose input is unchanged keep their kept results; a stepGroup below 0 means
    // the step belongs to no group.
    if (memo_.stepGroup[s] >= 0 && skip[static_cast<std::size_t>(memo_.stepGroup[s])]) continue;
    // Its work was done by the packed product it was folded into.
    if (step.fusedAway) continue;
    const std::int64_t stepStarted = profile ? steadyNanoseconds() : 0;
    const std::int64_t handedOffBefore = profile ? handOffs->nanoseconds() : 0;
    try {
      runStep(step, workspace->stepInputs[s], views, graph.nodes[step.node].attributes, pool);
      // Pages of large constants that only this step reads are given back as soon as it has run.
      for (const auto range : constantsReleasedAfter_[s]) file_.mapping->releasePages(range);
    } catch (const ops::OpError& error) {
      throw fail("node " + std::to_string(step.node) + " (" + std::string(step.op->name) +
                 "): " + error.what());
    }
    if (profile) {
      stepRecords.push_back(
          {s, steadyNanoseconds() - stepStarted, handOffs->nanoseconds() - handedOffBefore});
    }
  }
  // Reached only when every step has run, so every group now holds results that match its seen
  // input.
  workspace->valid.assign(memo_.groups.size(), true);
  // An output that passes an input straight through is copied aside first: a backing written
  // below may be that very input.
  std::vector<TensorView> sources;
  std::vector<MultiArray> passedThrough;
  for (const auto& output : graph.outputs) {
    const auto& value = graph.values[output.value];
    if (value.kind == ValueKind::input) {
      passedThrough.emplace_back(value.type.shape, value.type.type);
      ops::copyElements(views[output.value], passedThrough.back().view(), pool);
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
    // The caller's backing for this output when one was given, otherwise a new array of the
    // output's shape and type.
    MultiArray target = backing != options.outputBackings.end() ? backing->second
                                                                : MultiArray(type.shape, type.type);
    // Copying out is required because the workspace's intermediates are overwritten by the next
    // run.
    ops::copyElements(sources[o], target.view(), pool);
    results.emplace(output.name, std::move(target));
  }
  // Recorded only on profiled runs, after the outputs have been copied.
  if (profile) profile->addRun(graph, steps_, stepRecords, steadyNanoseconds() - runStarted);
  return results;
}

}  // namespace hushscribe::runtime
