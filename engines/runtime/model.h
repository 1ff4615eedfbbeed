#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engines/runtime/feature_provider.h"
#include "engines/runtime/model_configuration.h"
#include "engines/runtime/model_description.h"
#include "engines/runtime/prediction_options.h"

namespace hushscribe::runtime {

class ExecutionPlan;
class ThreadPool;

// A compiled model loaded from its folder, ready to predict. Dropping the object unloads it
// (the weights mapping goes with it). Predictions may run from several threads at once.
class Model {
 public:
  // Loads "<name>.mlmodelc". Loading validates the whole file and runs nothing from it; any
  // problem is a RuntimeError (modelLoadFailed) naming the folder and what is wrong.
  static std::unique_ptr<Model> load(const std::filesystem::path& folder,
                                     const ModelConfiguration& configuration = {});
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  const ModelDescription& modelDescription() const;
  const ModelConfiguration& configuration() const { return configuration_; }
  // The folder name, as used in error messages ("Encoder.mlmodelc").
  const std::string& name() const { return name_; }

  // Waits until the packed weights this load made are kept beside the model for later loads
  // (at once when it made none). They are written in the background, so that the first load
  // costs packing and not also writing and syncing a file of the weights' size; a model
  // dropped before then gives the file up and leaves nothing behind.
  void finishKeepingPackedWeights();

  // Runs the model on the named inputs. Outputs named in `options.outputBackings` are written
  // into those arrays, the rest into new ones; the returned provider holds every output.
  // Throws RuntimeError (predictionFailed) for missing or mismatched inputs and backings.
  std::unique_ptr<FeatureProvider> predict(const FeatureProvider& input,
                                           const PredictionOptions& options = {}) const;

 private:
  // A graph for short inputs, used when every element of `lengthInput` lies in [0, bound].
  struct LengthVariant {
    std::string lengthInput;
    std::int64_t bound;
    std::unique_ptr<ExecutionPlan> plan;
  };

  Model(std::string name, ModelConfiguration configuration, std::unique_ptr<ExecutionPlan> plan,
        std::vector<LengthVariant> variants);
  // The smallest variant that covers the input's length, or the main graph.
  const ExecutionPlan& planFor(const FeatureProvider& input) const;

  std::string name_;
  ModelConfiguration configuration_;
  std::unique_ptr<ExecutionPlan> plan_;
  std::vector<LengthVariant> variants_;  // ascending bounds
  ThreadPool* pool_;
  // Last: stopped and joined before anything above goes.
  std::jthread packedWeightsWriter_;
};

}  // namespace hushscribe::runtime
