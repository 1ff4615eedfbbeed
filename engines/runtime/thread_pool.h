#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hushscribe::runtime {

// A fixed set of worker threads that share out loops. The calling thread works on its own loop
// too, so a loop started from inside another (or from several callers at once) always finishes.
// A model runs its loops back to back, a few microseconds apart, and waking a sleeping thread
// costs tens of microseconds: so a worker that has just finished, and a caller whose share is
// done, first watch for a moment before they sleep on a condition variable. Only for a moment:
// on a machine shared with other programs a spinning thread takes a core from them.
class ThreadPool {
 public:
  // `threadCount` counts the caller: 1 runs everything on the caller, n starts n - 1 workers.
  explicit ThreadPool(int threadCount);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int threadCount() const { return threadCount_; }

  // Runs body(begin, end) over [0, count) in chunks of at least `grain` items. The chunk
  // boundaries depend only on count, grain and the thread count, so work that keeps each chunk's
  // arithmetic to itself gives the same results every run. The first exception a chunk throws
  // is rethrown here after all chunks have ended.
  void parallelFor(std::int64_t count, std::int64_t grain,
                   const std::function<void(std::int64_t, std::int64_t)>& body);

  // The process-wide pool of `threadCount` threads, created on first use. 0 means one per
  // processor the process may use (usableProcessors()), and no more than that is ever started.
  static ThreadPool& shared(int threadCount = 0);

 private:
  struct Job;

  void workerLoop();
  static void runChunks(Job& job);

  int threadCount_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::atomic<std::uint64_t> jobsQueued_{0};  // counts every job ever queued
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace hushscribe::runtime
