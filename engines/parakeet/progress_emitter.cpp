/*
 * Implements a blocking queue of progress values, and an emitter that opens, feeds and closes one
 * such stream at a time. Values queued before the end are still delivered. Only once the queue is
 * empty does next() rethrow the stored error or return nothing.
 */
#include "engines/parakeet/progress_emitter.h"

#include <algorithm>

namespace hushscribe::parakeet {

std::optional<double> ProgressStream::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !values_.empty() || ended_; });
  if (!values_.empty()) {
    const double value = values_.front();
    values_.pop_front();
    return value;
  }
  if (error_) std::rethrow_exception(error_);
  return std::nullopt;
}

void ProgressStream::publish(double value) {
  {
    std::lock_guard lock(mutex_);
    // Values published after the end are dropped.
    if (ended_) return;
    values_.push_back(value);
  }
  changed_.notify_all();
}

void ProgressStream::end(std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    // Only the first end counts; a later error does not replace the first outcome.
    if (ended_) return;
    ended_ = true;
    error_ = std::move(error);
  }
  changed_.notify_all();
}

std::shared_ptr<ProgressStream> ProgressEmitter::startIfNeeded() {
  std::lock_guard lock(mutex_);
  if (!stream_) {
    stream_ = std::make_shared<ProgressStream>();
    // The 0.0 is queued before the stream is handed out, so every reader of a new stream sees the
    // start first.
    stream_->publish(0.0);
  }
  return stream_;
}

void ProgressEmitter::report(double value) {
  std::lock_guard lock(mutex_);
  if (stream_) stream_->publish(std::clamp(value, 0.0, 1.0));
}

void ProgressEmitter::finish() {
  std::lock_guard lock(mutex_);
  if (!stream_) return;
  stream_->publish(1.0);
  stream_->end();
  // Clearing the pointer lets the next startIfNeeded open a new stream; readers holding the old
  // stream can still drain it.
  stream_.reset();
}

void ProgressEmitter::fail(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  if (stream_) stream_->end(std::move(error));
  stream_.reset();
}

}  // namespace hushscribe::parakeet
