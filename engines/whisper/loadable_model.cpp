/*
 * Holds an optional runtime model and wraps its loading, its prediction and the lookup of its
 * shapes. loadModel replaces the held model only when not prewarming. predict and the dimension
 * helpers each check for a model first, and the dimension helpers resolve a possibly negative axis
 * through dimensionOf.
 */
#include "engines/whisper/loadable_model.h"

#include <map>

#include "engines/whisper/cancellation_error.h"
#include "engines/whisper/whisper_error.h"

namespace hushscribe::whisper {
namespace {

std::optional<std::int64_t> dimensionOf(
    const std::map<std::string, runtime::MultiArrayConstraint>& descriptions,
    const std::string& name, int index) {
  const auto found = descriptions.find(name);
  if (found == descriptions.end()) return std::nullopt;
  const auto& shape = found->second.shape;
  const auto rank = static_cast<int>(shape.size());
  // A negative index counts from the end: index -1 of shape [1, 80, 3000] is position 2, which
  // gives 3000. Any position still outside 0 ..< rank gives nothing.
  const int position = index < 0 ? rank + index : index;
  if (position < 0 || position >= rank) return std::nullopt;
  return shape[static_cast<std::size_t>(position)];
}

}  // namespace

void LoadableModel::loadModel(const std::filesystem::path& location,
                              runtime::ComputeUnits computeUnits, bool prewarmMode,
                              int threadCount) {
  // If loading throws, the model held before is left in place.
  auto loaded =
      runtime::Model::load(location, {.computeUnits = computeUnits, .threadCount = threadCount});
  // When prewarming, the freshly loaded model is released at the end of this scope and any model
  // already held is kept.
  if (!prewarmMode) model_ = std::move(loaded);
}

std::unique_ptr<runtime::FeatureProvider> LoadableModel::predict(
    const runtime::FeatureProvider& input, const std::stop_token& stop,
    const runtime::PredictionOptions& options) const {
  if (!model_) throw WhisperError::modelsUnavailable("Models are unavailable");
  // Cancellation is checked once, before the prediction; a stop requested while the prediction
  // runs is not seen here.
  if (stop.stop_requested()) throw CancellationError();
  return model_->predict(input, options);
}

std::optional<std::int64_t> LoadableModel::outputDimension(const std::string& name,
                                                           int index) const {
  if (!model_) return std::nullopt;
  return dimensionOf(model_->modelDescription().outputDescriptionsByName, name, index);
}

std::optional<std::int64_t> LoadableModel::inputDimension(const std::string& name,
                                                          int index) const {
  if (!model_) return std::nullopt;
  return dimensionOf(model_->modelDescription().inputDescriptionsByName, name, index);
}

}  // namespace hushscribe::whisper
