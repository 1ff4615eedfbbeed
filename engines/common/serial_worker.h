#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace hushscribe {

// Runs posted work one piece at a time, in order, on a thread of its own. Destroying it drops
// the work not yet started and asks the running piece to stop through its stop token.
class SerialWorker {
 public:
  using Work = std::function<void(std::stop_token)>;

  SerialWorker();
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(Work work);

 private:
  void run(const std::stop_token& stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Work> queue_;
  std::jthread thread_;  // last: it starts after the queue exists and stops before it goes
};

}  // namespace hushscribe
