#include "engines/common/serial_worker.h"

namespace hushscribe {

SerialWorker::SerialWorker() : thread_([this](const std::stop_token& stop) { run(stop); }) {}

SerialWorker::~SerialWorker() {
  thread_.request_stop();
  thread_.join();
}

void SerialWorker::post(Work work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void SerialWorker::run(const std::stop_token& stop) {
  while (true) {
    Work next;
    {
      std::unique_lock lock(mutex_);
      // The wait reports queued work even after a stop; that work is dropped, not run.
      if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); }) || stop.stop_requested()) {
        return;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    next(stop);
  }
}

}  // namespace hushscribe
