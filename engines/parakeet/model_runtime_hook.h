#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "engines/runtime/model.h"
#include "engines/runtime/model_configuration.h"

namespace hushscribe::parakeet {

using ComputeUnits = runtime::ComputeUnits;
using ModelConfiguration = runtime::ModelConfiguration;

// A model loaded into the runtime; dropping the last reference unloads it.
using CompiledModel = std::shared_ptr<runtime::Model>;

// Loads the compiled model folder ("Encoder.mlmodelc") with the configuration, or throws the
// runtime's error. Download and loading code take it as a parameter so that tests can watch
// what is loaded.
using ModelLoader = std::function<CompiledModel(const std::filesystem::path& modelFolder,
                                                const ModelConfiguration& configuration)>;

// The runtime's own loader (runtime::Model::load).
ModelLoader runtimeModelLoader();

}  // namespace hushscribe::parakeet
