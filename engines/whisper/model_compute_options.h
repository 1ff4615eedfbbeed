#pragma once

#include "engines/runtime/model_configuration.h"

namespace hushscribe::whisper {

// The compute units each model is loaded for, and the threads they run on. The runtime runs every
// choice on the processor; the choices are kept as callers make them. The defaults put the mel
// model with the graphics units, the encoder and decoder with the neural units and the prefill
// lookup on the processor.
struct ModelComputeOptions {
  runtime::ComputeUnits melCompute = runtime::ComputeUnits::cpuAndGPU;
  runtime::ComputeUnits audioEncoderCompute = runtime::ComputeUnits::cpuAndNeuralEngine;
  runtime::ComputeUnits textDecoderCompute = runtime::ComputeUnits::cpuAndNeuralEngine;
  runtime::ComputeUnits prefillCompute = runtime::ComputeUnits::cpuOnly;
  // Threads each model's predictions may use (runtime::ModelConfiguration::threadCount); 0 means
  // one per processor the process may use.
  int threadCount = 0;

  bool operator==(const ModelComputeOptions&) const = default;
};

}  // namespace hushscribe::whisper
