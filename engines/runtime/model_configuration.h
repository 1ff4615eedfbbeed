#pragma once

#include <algorithm>
#include <cstdint>

namespace hushscribe::runtime {

// Which hardware a model may run on. Every choice runs on the CPU here; the values are kept
// because callers store and pass them.
enum class ComputeUnits { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

// Settings applied when a model is loaded. Written with designated initializers
// ({.computeUnits = ComputeUnits::cpuOnly, .threadCount = 2}); every field has its default.
struct ModelConfiguration {
  ComputeUnits computeUnits = ComputeUnits::all;
  bool allowLowPrecisionAccumulationOnGPU = false;
  // Threads a prediction may use, the caller's included; 0 (or more than the process may use)
  // means one per processor the process may use (usable_processors.h).
  int threadCount = 0;
  // Whether predictions on short inputs may run the model's graphs made for them (a model file
  // may hold such length variants); off, the main graph always runs.
  bool useLengthVariants = true;
  // The most working memory, in bytes, one prediction may need; a model needing more fails to
  // load. 0 means the machine's limit (memory_limit.h).
  std::uint64_t workingMemoryLimit = 0;

  // A copy a loader can use as it is: a negative thread count means one per usable processor too.
  ModelConfiguration validated() const {
    auto copy = *this;
    copy.threadCount = std::max(0, threadCount);
    return copy;
  }

  bool operator==(const ModelConfiguration&) const = default;
};

}  // namespace hushscribe::runtime
