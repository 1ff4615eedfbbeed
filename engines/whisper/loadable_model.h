#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "engines/runtime/feature_provider.h"
#include "engines/runtime/model.h"
#include "engines/runtime/model_configuration.h"
#include "engines/runtime/multi_array.h"
#include "engines/runtime/prediction_options.h"

namespace hushscribe::whisper {

// One of the engine's runtime models, absent until loaded. The engine loads and unloads it;
// the subclass runs it. Loading and unloading are not for use while a prediction runs.
class LoadableModel {
 public:
  virtual ~LoadableModel() = default;

  const runtime::Model* model() const { return model_.get(); }

  // Loads the compiled model at `location` for the compute units and `threadCount` threads (0: one
  // per usable processor). A prewarming load only proves the model loadable and lets it go
  // again. Throws the runtime's RuntimeError unchanged.
  void loadModel(const std::filesystem::path& location, runtime::ComputeUnits computeUnits,
                 bool prewarmMode, int threadCount = 0);
  void unloadModel() { model_.reset(); }

 protected:
  // Runs the loaded model on `input` with default prediction options. Throws
  // WhisperError::modelsUnavailable without a model, CancellationError when a stop was asked for
  // before the prediction, and the runtime's errors unchanged.
  // `options` may name arrays the outputs are written into.
  std::unique_ptr<runtime::FeatureProvider> predict(
      const runtime::FeatureProvider& input, const std::stop_token& stop,
      const runtime::PredictionOptions& options = {}) const;

  // Dimension `index` of the model's output `name` (a negative index counts from the end);
  // nothing when no model is loaded or it has no such output or dimension.
  std::optional<std::int64_t> outputDimension(const std::string& name, int index) const;
  // Dimension `index` of the model's input `name`, likewise.
  std::optional<std::int64_t> inputDimension(const std::string& name, int index) const;

 private:
  std::unique_ptr<runtime::Model> model_;
};

}  // namespace hushscribe::whisper
