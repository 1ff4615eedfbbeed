#pragma once

#include <spdlog/logger.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "engines/parakeet/audio_sample_source.h"
#include "engines/parakeet/emitted_token.h"
#include "engines/parakeet/window_transcriber.h"

namespace hushscribe::parakeet {

// Starts a thread that runs `work`; throws std::system_error when the system cannot.
using WorkerThreadStarter = std::function<std::jthread(std::function<void()> work)>;

// The starter the program uses: a plain std::jthread.
std::jthread startWorkerThread(std::function<void()> work);

// Transcribes a recording longer than one window: overlapping chunks are decoded in parallel on
// copies of the caller's window transcriber, one per worker, then stitched.
class ChunkProcessor {
 public:
  ChunkProcessor(const AudioSampleSource& sampleSource, double overlapSeconds,
                 std::int64_t melContextSamples,
                 WorkerThreadStarter startThread = startWorkerThread);

  // The merged tokens of every chunk, in frame order. Each chunk starts from a fresh decoder
  // state on one of up to workerCount workers. Throws the first chunk's error (the other chunks
  // are cancelled), the error of a worker that could not be started (the running chunks are
  // cancelled and waited for) and CancellationError. Progress is reported as chunks are handed to
  // workers.
  std::vector<EmittedToken> process(const WindowTranscriber& window, int workerCount,
                                    const std::function<void(double)>& progress,
                                    const std::stop_token& stop);

 private:
  const AudioSampleSource& sampleSource_;
  std::shared_ptr<spdlog::logger> logger_;
  double overlapSeconds_;
  std::int64_t melContextSamples_;
  WorkerThreadStarter startThread_;
};

}  // namespace hushscribe::parakeet
