/*
 * Splits a sample source into chunks, runs each chunk on its own copy of the transcriber in a
 * thread, and merges the tokens. process copies each chunk's samples, collects a finished chunk
 * when every worker is busy, and starts the chunk on the next free worker; results come back
 * through WorkerPool, whose mutex and condition variable hand them to the scheduling thread.
 * Results are merged in chunk order, then sorted by frame.
 */
#include "engines/parakeet/chunk_processor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "engines/common/logging.h"
#include "engines/parakeet/asr_error.h"
#include "engines/parakeet/chunk_layout.h"
#include "engines/parakeet/chunk_token_merge.h"

namespace hushscribe::parakeet {
namespace {

struct TaskResult {
  int index;
  std::vector<EmittedToken> tokens;
  int workerIndex;
  std::exception_ptr error;
};

// Decodes one chunk from a fresh decoder state on its worker.
std::vector<EmittedToken> transcribeChunk(WindowTranscriber& worker,
                                          const std::vector<float>& samples, const ChunkSpan& span,
                                          std::stop_token stop) {
  if (samples.empty()) return {};
  // A new decoder state for each chunk means no decoder history carries across chunks.
  TdtDecoderState state(worker.decoderLayerCount());
  const auto unpadded = static_cast<std::int64_t>(samples.size());
  const auto context = span.contextSamples();
  // Frames after the context, rounded up: 100000 samples with 16000 of context give ceil(84000 /
  // 1280) = 66.
  const auto actualFrames = (unpadded - context + kEncoderFrameSamples - 1) / kEncoderFrameSamples;
  return worker.transcribe(
      {.samples = samples,
       .unpaddedLength = static_cast<int>(unpadded),
       .actualFrames = static_cast<int>(actualFrames),
       .state = state,
       .contextFrameAdjustment = static_cast<int>(context / kEncoderFrameSamples),
       .isLastChunk = span.isLast,
       .globalFrameOffset = static_cast<int>(span.start / kEncoderFrameSamples),
       .stop = std::move(stop)});
}

// The free workers and the finished chunks, shared by the scheduler and the chunk threads. Only
// the scheduler takes and frees workers.
class WorkerPool {
 public:
  explicit WorkerPool(int size) {
    for (int i = 0; i < size; ++i) free_.push_back(i);
  }

  bool hasFreeWorker() const { return !free_.empty(); }
  int nextFreeWorker() const { return free_.front(); }
  // The next free worker runs a chunk from now on.
  void occupyNextFreeWorker() {
    free_.pop_front();
    ++running_;
  }
  int running() const { return running_; }

  void finished(TaskResult result) {
    {
      std::lock_guard lock(mutex_);
      done_.push_back(std::move(result));
    }
    changed_.notify_one();
  }

  // Waits for the next finished chunk and puts its worker back at the end of the free list.
  TaskResult waitForNext() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !done_.empty(); });
    auto result = std::move(done_.front());
    done_.pop_front();
    // The worker is freed only when its result is collected; the scheduler still joins its old
    // thread before reusing it.
    --running_;
    free_.push_back(result.workerIndex);
    return result;
  }

 private:
  std::deque<int> free_;
  int running_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TaskResult> done_;
};

}  // namespace

std::jthread startWorkerThread(std::function<void()> work) { return std::jthread(std::move(work)); }

ChunkProcessor::ChunkProcessor(const AudioSampleSource& sampleSource, double overlapSeconds,
                               std::int64_t melContextSamples, WorkerThreadStarter startThread)
    : sampleSource_(sampleSource),
      logger_(logging::logger("ChunkProcessor")),
      overlapSeconds_(overlapSeconds),
      melContextSamples_(melContextSamples),
      startThread_(std::move(startThread)) {}

std::vector<EmittedToken> ChunkProcessor::process(const WindowTranscriber& window, int workerCount,
                                                  const std::function<void(double)>& progress,
                                                  const std::stop_token& stop) {
  const int size = std::max(1, workerCount);
  logger_->debug("ChunkProcessor using worker pool of size {}", size);
  std::vector<WindowTranscriber> workers(static_cast<std::size_t>(size), window);

  std::stop_source group;
  // Cancelling the caller's token stops the whole group, which the first chunk error also stops.
  const std::stop_callback forwardCancellation(stop, [&] { group.request_stop(); });
  WorkerPool pool(size);
  // Declared after everything the chunk threads use, so that they are joined first.
  std::vector<std::jthread> threads(static_cast<std::size_t>(size));
  // Keyed by chunk index, so merging follows chunk order whatever order chunks finish in.
  std::map<int, std::vector<EmittedToken>> results;
  std::exception_ptr firstError;
  const auto collect = [&] {
    auto result = pool.waitForNext();
    logger_->debug("Chunk {} finished on worker {}", result.index, result.workerIndex);
    if (result.error) {
      if (!firstError) firstError = result.error;
      group.request_stop();
    } else {
      results[result.index] = std::move(result.tokens);
    }
  };

  const auto totalSamples = sampleSource_.sampleCount();
  try {
    for (const auto& span : chunkSpans(totalSamples, melContextSamples_, overlapSeconds_)) {
      // Cancellation is checked between chunks; the catch below stops and collects running chunks
      // before rethrowing.
      if (stop.stop_requested()) throw CancellationError();
      if (firstError) break;
      // Zero-filled, so any part that copySamples does not reach stays silence; the size covers
      // context plus the valid part.
      std::vector<float> buffer(static_cast<std::size_t>(span.validEnd - span.readStart), 0.0f);
      sampleSource_.copySamples(buffer.data(), span.readStart,
                                static_cast<std::int64_t>(buffer.size()));
      // With every worker busy, one finished chunk is collected first, which frees its worker.
      if (!pool.hasFreeWorker()) collect();
      if (firstError) break;
      const int worker = pool.nextFreeWorker();
      logger_->debug("Chunk {} runs on worker {}", span.index, worker);
      auto& thread = threads[static_cast<std::size_t>(worker)];
      // The worker's previous thread has posted its result but may still be returning, so it is
      // joined before a new thread takes its slot.
      if (thread.joinable()) thread.join();
      // span, worker and buffer are captured by value; workers, pool and group by reference, which
      // outlive the thread because threads is declared after them.
      thread = startThread_([&, worker, span, buffer = std::move(buffer)] {
        TaskResult result{span.index, {}, worker, nullptr};
        try {
          result.tokens = transcribeChunk(workers[static_cast<std::size_t>(worker)], buffer, span,
                                          group.get_token());
        } catch (...) {
          result.error = std::current_exception();
        }
        pool.finished(std::move(result));
      });
      // Only a worker whose thread runs is waited for.
      pool.occupyNextFreeWorker();
      // Progress is reported when a chunk starts, not when it finishes, and never for the last
      // chunk, whose end reaches the total.
      if (progress && span.end < totalSamples) {
        progress(std::clamp(static_cast<double>(span.validEnd) / totalSamples, 0.0, 1.0));
      }
    }
  } catch (...) {
    // Every started chunk is waited for before rethrowing, so no thread still uses this frame's
    // workers or pool.
    group.request_stop();
    while (pool.running() > 0) collect();
    throw;
  }
  while (pool.running() > 0) collect();
  // By here every started chunk has been collected; the first chunk error wins and later ones are
  // dropped.
  if (firstError) std::rethrow_exception(firstError);

  std::vector<EmittedToken> merged;
  // std::map iterates in ascending key order, so chunks fold in by index.
  for (const auto& [index, tokens] : results) {
    merged = mergeChunkTokens(merged, tokens, overlapSeconds_);
  }
  // stable_sort keeps the merged order among tokens with the same frame.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const EmittedToken& a, const EmittedToken& b) { return a.frame < b.frame; });
  return merged;
}

}  // namespace hushscribe::parakeet
