#pragma once

#include <spdlog/logger.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include "engines/parakeet/asr_result.h"
#include "engines/parakeet/audio_sample_source.h"

namespace hushscribe::tidewell {

class AsrManager;

// Transcribes a recording longer than one window: overlapping chunks are decoded in parallel by
// up to parallelChunkConcurrency managers sharing the caller's models, then stitched.
class ChunkProcessor {
 public:
  ChunkProcessor(const AudioSampleSource& sampleSource, std::int64_t totalSamples,
                 double overlapSeconds, std::int64_t melContextSamples);

  // Throws the first chunk's error (the other chunks are cancelled), CancellationError and
  // ASRError::processingFailed. Progress is reported as chunks are handed to workers.
  ASRResult process(AsrManager& caller, std::chrono::steady_clock::time_point start,
                    const std::function<void(double)>& progress, std::stop_token stop);

 private:
  const AudioSampleSource& sampleSource_;
  std::int64_t totalSamples_;
  std::shared_ptr<spdlog::logger> logger_;
  double overlapSeconds_;
  std::int64_t melContextSamples_;
};

}  // namespace hushscribe::tidewell
