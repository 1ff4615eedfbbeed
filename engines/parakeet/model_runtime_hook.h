#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace hushscribe::runtime {
class Model;
}  // namespace hushscribe::runtime

namespace hushscribe::tidewell {

// Which processors a loaded model may run on; the raw values are the runtime's.
enum class ComputeUnits { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

struct ModelConfiguration {
  ComputeUnits computeUnits = ComputeUnits::cpuAndNeuralEngine;
  bool allowLowPrecisionAccumulationOnGPU = true;
};

// A model loaded into the runtime; dropping the last reference unloads it.
using CompiledModel = std::shared_ptr<runtime::Model>;

// Loads the compiled model folder ("Encoder.mlmodelc") with the configuration, or throws the
// runtime's error. Download and loading code receive it so that they stay apart from the runtime.
using ModelLoader = std::function<CompiledModel(const std::filesystem::path& modelFolder,
                                                const ModelConfiguration& configuration)>;

}  // namespace hushscribe::tidewell
