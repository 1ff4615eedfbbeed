/*
 * Wraps Model::load and Model::predict in std::async tasks started on new threads. Each lambda
 * takes its arguments by value or by move, so nothing it reads belongs to the caller once the call
 * returns.
 */
#include "engines/runtime/model_tasks.h"

namespace hushscribe::runtime {

std::future<std::unique_ptr<Model>> loadAsync(std::filesystem::path folder,
                                              ModelConfiguration configuration) {
  return std::async(std::launch::async, [folder = std::move(folder), configuration] {
    return Model::load(folder, configuration);
  });
}

std::future<std::unique_ptr<FeatureProvider>> predictAsync(
    std::shared_ptr<const Model> model, std::shared_ptr<const FeatureProvider> input,
    PredictionOptions options) {
  // Moving the shared pointers into the lambda leaves the task holding its own references, so the
  // model and input outlive any release by the caller.
  return std::async(std::launch::async,
                    [model = std::move(model), input = std::move(input),
                     options = std::move(options)] { return model->predict(*input, options); });
}

}  // namespace hushscribe::runtime
