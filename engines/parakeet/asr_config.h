#pragma once

#include <algorithm>

#include "engines/parakeet/tdt_config.h"

namespace hushscribe::parakeet {

// The engine's settings, written with designated initializers ({.parallelChunkConcurrency = 2});
// every field has its default. The manager takes them through validated().
struct ASRConfig {
  int sampleRate = 16000;
  TdtConfig tdtConfig{};
  int encoderHiddenSize = 1024;
  int parallelChunkConcurrency = 4;  // chunk workers for chunked transcription
  bool streamingEnabled = true;      // long files may take the disk-backed road
  int streamingThreshold = 480000;   // estimated samples above which they do (30 s)

  // A copy the manager can use as it is: at least one chunk worker.
  ASRConfig validated() const {
    auto copy = *this;
    copy.parallelChunkConcurrency = std::max(1, parallelChunkConcurrency);
    return copy;
  }
};

}  // namespace hushscribe::parakeet
