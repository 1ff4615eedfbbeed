#pragma once

#include <algorithm>

#include "engines/parakeet/tdt_config.h"

namespace hushscribe::tidewell {

struct ASRConfig {
  int sampleRate = 16000;
  TdtConfig tdtConfig;
  int encoderHiddenSize = 1024;
  int parallelChunkConcurrency = 4;  // chunk workers for chunked transcription
  bool streamingEnabled = true;      // long files may take the disk-backed road
  int streamingThreshold = 480000;   // estimated samples above which they do (30 s)

  ASRConfig() = default;
  ASRConfig(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize,
            int parallelChunkConcurrency, bool streamingEnabled, int streamingThreshold)
      : sampleRate(sampleRate),
        tdtConfig(std::move(tdtConfig)),
        encoderHiddenSize(encoderHiddenSize),
        parallelChunkConcurrency(std::max(1, parallelChunkConcurrency)),
        streamingEnabled(streamingEnabled),
        streamingThreshold(streamingThreshold) {}

  static ASRConfig defaultConfig() { return {}; }
};

}  // namespace hushscribe::tidewell
