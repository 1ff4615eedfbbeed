#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engines/runtime/feature_provider.h"
#include "engines/runtime/format/model_file.h"
#include "engines/runtime/input_memo.h"
#include "engines/runtime/kernels/packed_product.h"
#include "engines/runtime/model_description.h"
#include "engines/runtime/prediction_options.h"

namespace hushscribe::runtime {

// A validated graph, ready to run: steps in dependency order, the constants as views into the
// mapped weights, and one planned workspace in which intermediate tensors whose lifetimes do
// not overlap share memory. Work that depends on one input alone is repeated only when that
// input changes (input_memo.h).
class ExecutionPlan {
 public:
  // Packed products by the constants they read; the graphs of one file share them.
  using PackedProducts =
      std::map<std::vector<std::uint64_t>, std::shared_ptr<const kernels::PackedProduct>>;

  // Checks the whole graph; throws format::FormatError or OpError describing the first problem.
  explicit ExecutionPlan(format::ModelFile file);
  // The same, reusing (and adding to) products packed for other graphs of the same file.
  ExecutionPlan(format::ModelFile file, PackedProducts& packed);
  ~ExecutionPlan();

  const ModelDescription& description() const { return description_; }
  std::size_t workspaceBytes() const { return workspaceBytes_; }
  // Steps whose work a product's epilogue does instead.
  std::size_t fusedSteps() const;

  // Runs the graph. Safe to call from several threads at once. Throws RuntimeError
  // (predictionFailed) for inputs or backings that do not fit, with `modelName` in the text.
  std::map<std::string, MultiArray> run(const FeatureProvider& inputs,
                                        const PredictionOptions& options, ThreadPool& pool,
                                        const std::string& modelName) const;

 private:
  struct Step {
    const OpDefinition* op;
    std::size_t node;
    std::vector<std::uint32_t> inputs;
    std::uint32_t output;
    // Set when the step is a product of many rows with its weights packed at load.
    std::shared_ptr<const kernels::PackedProduct> packed;
    // A packed product may take over the activation and residual addition that follow it
    // (fuseEpilogues): it then writes `result`, the last of those steps' output, and those steps
    // are `fusedAway`.
    kernels::Activation activation = kernels::Activation::none;
    std::optional<std::uint32_t> residual;
    std::uint32_t result = 0;
    bool fusedAway = false;
  };
  struct Workspace;

  void checkValues();
  void orderSteps();
  void inferTypes();
  void planMemo();
  void prepare(PackedProducts& packed);
  void packProducts(PackedProducts& packed);
  void fuseEpilogues();
  void planWorkspace();
  void describe();

  std::unique_ptr<Workspace> takeWorkspace() const;
  void makeViews(Workspace& workspace) const;
  void giveBackWorkspace(std::unique_ptr<Workspace> workspace) const;

  format::ModelFile file_;
  std::vector<Step> steps_;
  std::vector<std::uint64_t> workspaceOffsets_;  // per value; intermediates only
  std::size_t workspaceBytes_ = 0;
  static constexpr std::uint64_t kNotKept = ~std::uint64_t{0};
  InputMemo memo_;
  std::vector<std::uint64_t> keptOffsets_;  // per value; kept memo results only
  std::size_t keptBytes_ = 0;
  ModelDescription description_;
  mutable std::mutex workspacesMutex_;
  mutable std::vector<std::unique_ptr<Workspace>> idleWorkspaces_;
};

}  // namespace hushscribe::runtime
