#include "engines/parakeet/chunk_processor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "engines/common/logging.h"
#include "engines/parakeet/asr_error.h"
#include "engines/parakeet/asr_manager.h"
#include "engines/parakeet/chunk_layout.h"
#include "engines/parakeet/chunk_token_merge.h"
#include "engines/parakeet/transcript_text.h"

namespace hushscribe::tidewell {
namespace {

struct TaskResult {
  int index;
  std::vector<ChunkToken> tokens;
  int workerIndex;
  std::exception_ptr error;
};

// Decodes one chunk from a fresh decoder state on its worker.
std::vector<ChunkToken> transcribeChunk(AsrManager& worker, std::vector<float> samples,
                                        const ChunkSpan& span, std::stop_token stop) {
  TdtDecoderState state(worker.decoderLayerCount());
  state.reset();
  if (samples.empty()) return {};
  const auto unpadded = static_cast<std::int64_t>(samples.size());
  if (unpadded < kWindowSamples) samples.resize(static_cast<std::size_t>(kWindowSamples), 0.0f);
  const auto context = span.contextSamples();
  const auto actualFrames = (unpadded - context + kEncoderFrameSamples - 1) / kEncoderFrameSamples;
  const auto window =
      worker.runWindow(samples, static_cast<int>(unpadded), static_cast<int>(actualFrames), state,
                       static_cast<int>(context / kEncoderFrameSamples), span.isLast,
                       static_cast<int>(span.start / kEncoderFrameSamples), std::move(stop));

  const auto& h = window.hypothesis;
  if (h.ySequence.empty() || window.encoderLength == 0) return {};
  if (h.timestamps.size() != h.ySequence.size() ||
      h.tokenConfidences.size() != h.ySequence.size()) {
    throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
  }
  const bool durationsFit = h.tokenDurations.size() == h.ySequence.size();
  std::vector<ChunkToken> tokens;
  for (std::size_t i = 0; i < h.ySequence.size(); ++i) {
    tokens.push_back({h.ySequence[i], h.timestamps[i], h.tokenConfidences[i],
                      durationsFit ? h.tokenDurations[i] : 0});
  }
  return tokens;
}

// The free workers and the finished chunks, shared by the scheduler and the chunk threads.
class WorkerPool {
 public:
  explicit WorkerPool(int size) {
    for (int i = 0; i < size; ++i) free_.push_back(i);
  }

  bool hasFreeWorker() const { return !free_.empty(); }
  int takeWorker() {
    const int worker = free_.front();
    free_.pop_front();
    ++running_;
    return worker;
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

ChunkProcessor::ChunkProcessor(const AudioSampleSource& sampleSource, std::int64_t totalSamples,
                               double overlapSeconds, std::int64_t melContextSamples)
    : sampleSource_(sampleSource),
      totalSamples_(totalSamples),
      logger_(logging::logger("ChunkProcessor")),
      overlapSeconds_(overlapSeconds),
      melContextSamples_(melContextSamples) {}

ASRResult ChunkProcessor::process(AsrManager& caller, std::chrono::steady_clock::time_point start,
                                  const std::function<void(double)>& progress,
                                  std::stop_token stop) {
  const int size = caller.models() ? std::max(1, caller.config().parallelChunkConcurrency) : 1;
  logger_->debug("ChunkProcessor using worker pool of size {}", size);
  std::vector<std::unique_ptr<AsrManager>> extraWorkers;
  for (int i = 1; i < size; ++i) {
    extraWorkers.push_back(std::make_unique<AsrManager>(caller.config(), caller.models()));
  }
  const auto workerAt = [&](int index) -> AsrManager& {
    return index == 0 ? caller : *extraWorkers[static_cast<std::size_t>(index - 1)];
  };

  std::stop_source group;
  const std::stop_callback forwardCancellation(stop, [&] { group.request_stop(); });
  WorkerPool pool(size);
  std::vector<std::jthread> threads(static_cast<std::size_t>(size));
  std::map<int, std::vector<ChunkToken>> results;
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

  try {
    for (const auto& span : chunkSpans(totalSamples_, melContextSamples_, overlapSeconds_)) {
      if (stop.stop_requested()) throw CancellationError();
      if (firstError) break;
      std::vector<float> buffer(static_cast<std::size_t>(span.validEnd - span.readStart), 0.0f);
      sampleSource_.copySamples(buffer.data(), span.readStart,
                                static_cast<std::int64_t>(buffer.size()));
      if (!pool.hasFreeWorker()) collect();
      if (firstError) break;
      const int worker = pool.takeWorker();
      logger_->debug("Chunk {} runs on worker {}", span.index, worker);
      auto& thread = threads[static_cast<std::size_t>(worker)];
      if (thread.joinable()) thread.join();
      thread = std::jthread([&, worker, span, buffer = std::move(buffer)]() mutable {
        TaskResult result{span.index, {}, worker, nullptr};
        try {
          result.tokens =
              transcribeChunk(workerAt(worker), std::move(buffer), span, group.get_token());
        } catch (...) {
          result.error = std::current_exception();
        }
        pool.finished(std::move(result));
      });
      if (progress && span.end < totalSamples_) {
        progress(std::clamp(static_cast<double>(span.validEnd) / totalSamples_, 0.0, 1.0));
      }
    }
  } catch (...) {
    group.request_stop();
    while (pool.running() > 0) collect();
    throw;
  }
  while (pool.running() > 0) collect();
  if (firstError) std::rethrow_exception(firstError);

  std::vector<ChunkToken> merged;
  for (const auto& [index, tokens] : results) {
    merged = mergeChunkTokens(merged, tokens, overlapSeconds_);
  }
  if (merged.size() > 1) {
    std::stable_sort(merged.begin(), merged.end(), [](const ChunkToken& a, const ChunkToken& b) {
      return a.timestamp < b.timestamp;
    });
  }
  DecodedTokens tokens;
  for (const auto& token : merged) {
    tokens.ids.push_back(token.token);
    tokens.timestamps.push_back(token.timestamp);
    tokens.confidences.push_back(token.confidence);
    tokens.durations.push_back(token.duration);
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return makeResult(tokens, caller.vocabulary(),
                    static_cast<double>(totalSamples_) / caller.config().sampleRate, elapsed,
                    *logger_);
}

}  // namespace hushscribe::tidewell
