#pragma once

namespace hushscribe::runtime {

// Which hardware a model may run on. Every choice runs on the CPU here; the values are kept
// because callers store and pass them.
enum class ComputeUnits { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

// Settings applied when a model is loaded.
struct ModelConfiguration {
  ComputeUnits computeUnits = ComputeUnits::all;
  bool allowLowPrecisionAccumulationOnGPU = false;
  // Threads a prediction may use, the caller's included; 0 (or more than there are processors)
  // means one per processor.
  int threadCount = 0;
  // Whether predictions on short inputs may run the model's graphs made for them (a model file
  // may hold such length variants); off, the main graph always runs.
  bool useLengthVariants = true;
};

}  // namespace hushscribe::runtime
