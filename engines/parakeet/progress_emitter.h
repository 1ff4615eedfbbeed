#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace hushscribe::parakeet {

// A stream of progress values between 0 and 1 that ends normally or with an error. Readers call
// next() from any thread.
class ProgressStream {
 public:
  // The next value, waiting for it; nothing once the stream has ended; the error it failed with.
  std::optional<double> next();

  void publish(double value);
  void end(std::exception_ptr error = nullptr);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<double> values_;
  bool ended_ = false;
  std::exception_ptr error_;
};

// Publishes the progress of one chunked transcription at a time.
class ProgressEmitter {
 public:
  // A new stream starting with 0.0, unless one is already running.
  std::shared_ptr<ProgressStream> startIfNeeded();
  // The value clamped to [0, 1], while a stream runs.
  void report(double value);
  // 1.0, then the stream ends.
  void finish();
  void fail(std::exception_ptr error);

 private:
  std::mutex mutex_;
  std::shared_ptr<ProgressStream> stream_;  // null between transcriptions
};

}  // namespace hushscribe::parakeet
