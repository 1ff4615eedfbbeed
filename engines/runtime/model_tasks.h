#pragma once

#include <filesystem>
#include <future>
#include <memory>

#include "engines/runtime/model.h"

namespace hushscribe::runtime {

// The non-blocking forms of loading and predicting, for callers that await their results. Each
// call runs on a thread of its own, so several predictions may be in flight at once; whatever
// the blocking form would throw reaches the caller unchanged from the future's get(). A future
// that is dropped waits for its work to end, so nothing runs on after its caller has gone.

// Model::load on another thread.
std::future<std::unique_ptr<Model>> loadAsync(std::filesystem::path folder,
                                              ModelConfiguration configuration = {});

// Model::predict on another thread. The model and the input are shared with the work, so they
// stay alive until it ends whatever the caller drops meanwhile.
std::future<std::unique_ptr<FeatureProvider>> predictAsync(
    std::shared_ptr<const Model> model, std::shared_ptr<const FeatureProvider> input,
    PredictionOptions options = {});

}  // namespace hushscribe::runtime
