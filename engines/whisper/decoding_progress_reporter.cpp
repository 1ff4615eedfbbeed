/*
 * Hands decoding progress to the caller's callback on a worker thread, so report does not wait for
 * the callback. report queues under the mutex and wakes the worker. The worker delivers the
 * reports in order, and when the callback explicitly answers false to a report that may stop, it
 * flags this window in the shared early-stop actor. An absent answer does not stop.
 */
#include "engines/whisper/decoding_progress_reporter.h"

#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {

DecodingProgressReporter::DecodingProgressReporter(DecodingCallback callback,
                                                   std::shared_ptr<EarlyStopActor> actor,
                                                   EarlyStopActor::WindowId window)
    : callback_(std::move(callback)),
      actor_(std::move(actor)),
      window_(window),
      worker_([this](const std::stop_token& stop) { deliver(stop); }) {}

DecodingProgressReporter::~DecodingProgressReporter() {
  worker_.request_stop();
  ready_.notify_all();
}

void DecodingProgressReporter::report(TranscriptionProgress progress, bool mayStop) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back({std::move(progress), mayStop});
  }
  ready_.notify_one();
}

void DecodingProgressReporter::deliver(const std::stop_token& stop) {
  for (;;) {
    Report next{};
    {
      std::unique_lock lock(mutex_);
      // A stop request still lets the queued reports through.
      ready_.wait(lock, stop, [&] { return !queue_.empty(); });
      // Reached only after a stop request, once the queue is empty.
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    const auto answer = callback_(next.progress);
    if (answer == false && next.mayStop) {
      Logging::debug("Early stopping");
      actor_->set(window_, true);
    }
  }
}

}  // namespace hushscribe::whisper
