#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engines/runtime/feature_provider.h"
#include "engines/runtime/format/model_file.h"
#include "engines/runtime/input_memo.h"
#include "engines/runtime/memory_plan.h"
#include "engines/runtime/model_description.h"
#include "engines/runtime/plan_step.h"
#include "engines/runtime/prediction_options.h"
#include "engines/runtime/product_packing.h"
#include "engines/runtime/shared_workspace.h"

namespace hushscribe::runtime {

// A validated graph, ready to run: steps in dependency order (graph_checks.h), products of many
// rows with their weights packed (product_packing.h) and taking over the steps that follow them
// (epilogue_fusion.h), the constants as views into the mapped weights, and one planned workspace
// (memory_plan.h). Work that depends on one input alone is repeated only when that input changes
// (input_memo.h).
class ExecutionPlan {
 public:
  // Checks the whole graph; throws format::FormatError or OpError describing the first problem.
  explicit ExecutionPlan(format::ModelFile file);
  // The same, reusing (and adding to) products packed for other graphs of the same file.
  ExecutionPlan(format::ModelFile file, PackedProducts& packed);
  ~ExecutionPlan();

  const ModelDescription& description() const { return description_; }
  std::size_t workspaceBytes() const { return memory_.workspaceBytes(); }
  // The memory one prediction needs: its inputs, the workspace, the kept results and inputs of
  // the memo groups, the outputs it returns in arrays of their own and the largest scratch of
  // an op.
  std::uint64_t workingMemoryBytes() const { return workingMemoryBytes_; }
  // Steps whose work a product's epilogue does instead.
  std::size_t fusedSteps() const;

  // Whether every value the graph takes or computes is small, as in a decoding step: handing its
  // ops to the pool would cost more than they do, so run() keeps them on the calling thread.
  bool runsOnCaller() const { return runsOnCaller_; }

  // From now on, predictions take their intermediates from `workspace` (at least workspaceBytes()
  // large), one at a time, instead of a workspace per concurrent caller. Call before any run.
  void shareWorkspace(std::shared_ptr<SharedWorkspace> workspace);

  // Runs the graph. Safe to call from several threads at once. Throws RuntimeError
  // (predictionFailed) for inputs or backings that do not fit, with `modelName` in the text.
  std::map<std::string, MultiArray> run(const FeatureProvider& inputs,
                                        const PredictionOptions& options, ThreadPool& pool,
                                        const std::string& modelName) const;

 private:
  struct Workspace;

  void prepare(PackedProducts& packed);
  std::unique_ptr<Workspace> takeWorkspace() const;
  void makeViews(Workspace& workspace) const;
  void giveBackWorkspace(std::unique_ptr<Workspace> workspace) const;

  format::ModelFile file_;
  std::vector<PlanStep> steps_;
  InputMemo memo_;
  MemoryPlan memory_;
  ModelDescription description_;
  std::uint64_t workingMemoryBytes_ = 0;
  bool runsOnCaller_ = false;
  // Per step, large constants given back once it has run: the next prediction reads them in again
  // from the page cache, and a window holds one layer's at a time instead of every layer's.
  std::vector<std::vector<std::span<const std::byte>>> constantsReleasedAfter_;
  std::shared_ptr<SharedWorkspace> sharedWorkspace_;
  mutable std::mutex workspacesMutex_;
  mutable std::vector<std::unique_ptr<Workspace>> idleWorkspaces_;
};

}  // namespace hushscribe::runtime
