#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "engines/whisper/decoding_progress.h"
#include "engines/whisper/early_stop_actor.h"

namespace hushscribe::whisper {

// Hands one window's progress to the caller's callback on a thread of its own, in order, so a
// slow callback never holds up decoding. An answer of false to a report that may stop the
// window sets the window's early-stop flag, which the decoding loop reads at its next step.
class DecodingProgressReporter {
 public:
  DecodingProgressReporter(DecodingCallback callback, std::shared_ptr<EarlyStopActor> actor,
                           EarlyStopActor::WindowId window);
  // Waits for the reports still queued: the callback never outlives the window's decoding.
  ~DecodingProgressReporter();
  DecodingProgressReporter(const DecodingProgressReporter&) = delete;
  DecodingProgressReporter& operator=(const DecodingProgressReporter&) = delete;

  // `mayStop`: the report comes from a sampled step, not from inside the prompt.
  void report(TranscriptionProgress progress, bool mayStop);

 private:
  struct Report {
    TranscriptionProgress progress;
    bool mayStop;
  };

  void deliver(const std::stop_token& stop);

  DecodingCallback callback_;
  std::shared_ptr<EarlyStopActor> actor_;
  EarlyStopActor::WindowId window_;
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<Report> queue_;
  std::jthread worker_;
};

}  // namespace hushscribe::whisper
