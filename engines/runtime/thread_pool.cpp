#include "engines/runtime/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "engines/runtime/pool_hand_offs.h"
#include "engines/runtime/usable_processors.h"

namespace hushscribe::runtime {
namespace {

// How long a thread watches for what it waits on before it sleeps: longer than the gaps between
// a model's loops, far shorter than anything a core lent to the watch could be missed for.
constexpr std::int64_t kWatchNanoseconds = 50'000;

// Whether `ready` came to hold within the watch. The watcher yields between looks: a thread
// that waits for work must not keep the one that does it (a chunk worker of another recording,
// another program) from the core.
template <typename Ready>
bool watchFor(const Ready& ready) {
  const std::int64_t until = steadyNanoseconds() + kWatchNanoseconds;
  for (;;) {
    if (ready()) return true;
    std::this_thread::yield();
    if (steadyNanoseconds() > until) return false;
  }
}

}  // namespace

struct ThreadPool::Job {
  const std::function<void(std::int64_t, std::int64_t)>* body;
  std::int64_t count;
  std::int64_t chunkCount;
  std::atomic<std::int64_t> nextChunk{0};
  std::atomic<std::int64_t> finishedChunks{0};
  std::mutex doneMutex;  // for sleeping on `done`
  std::condition_variable done;
  std::exception_ptr failure;  // guarded by doneMutex
  // Set when the starting thread counts its hand-offs: the most nanoseconds of chunks one thread
  // has run, recorded before each chunk reports done (the caller reads it once all have).
  bool timed = false;
  std::atomic<std::int64_t> longestShare{0};

  std::int64_t chunkBegin(std::int64_t chunk) const { return count * chunk / chunkCount; }
  bool finished() const { return finishedChunks.load() == chunkCount; }
};

ThreadPool::ThreadPool(int threadCount) : threadCount_(std::max(1, threadCount)) {
  for (int i = 1; i < threadCount_; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ThreadPool::runChunks(Job& job) {
  std::int64_t share = 0;
  for (;;) {
    const std::int64_t chunk = job.nextChunk.fetch_add(1);
    if (chunk >= job.chunkCount) return;
    const std::int64_t started = job.timed ? steadyNanoseconds() : 0;
    std::exception_ptr failure;
    try {
      (*job.body)(job.chunkBegin(chunk), job.chunkBegin(chunk + 1));
    } catch (...) {
      failure = std::current_exception();
    }
    if (job.timed) {
      share += steadyNanoseconds() - started;
      std::int64_t longest = job.longestShare.load();
      while (share > longest && !job.longestShare.compare_exchange_weak(longest, share)) {
      }
    }
    if (failure) {
      std::lock_guard lock(job.doneMutex);
      if (!job.failure) job.failure = failure;
    }
    if (job.finishedChunks.fetch_add(1) + 1 == job.chunkCount) {
      // Taking the lock orders this notification after a sleeping caller's last look.
      std::lock_guard lock(job.doneMutex);
      job.done.notify_all();
    }
  }
}

void ThreadPool::workerLoop() {
  std::uint64_t seen = 0;
  for (;;) {
    watchFor([&] { return jobsQueued_.load() != seen; });
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      seen = jobsQueued_.load();
      job = jobs_.front();
      // Every chunk of the front job is claimed or about to be: later workers look further.
      if (job->nextChunk.load() + 1 >= job->chunkCount) jobs_.pop_front();
    }
    runChunks(*job);
  }
}

void ThreadPool::parallelFor(std::int64_t count, std::int64_t grain,
                             const std::function<void(std::int64_t, std::int64_t)>& body) {
  if (count <= 0) return;
  const std::int64_t byGrain =
      (count + std::max<std::int64_t>(grain, 1) - 1) / std::max<std::int64_t>(grain, 1);
  const std::int64_t chunkCount = std::min<std::int64_t>(byGrain, threadCount_);
  if (chunkCount <= 1) {
    body(0, count);
    return;
  }
  PoolHandOffs* handOffs = PoolHandOffs::onThisThread();
  const std::int64_t started = handOffs ? steadyNanoseconds() : 0;
  auto job = std::make_shared<Job>();
  job->body = &body;
  job->count = count;
  job->chunkCount = chunkCount;
  job->timed = handOffs != nullptr;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(job);
    jobsQueued_.fetch_add(1);
  }
  wake_.notify_all();
  runChunks(*job);
  if (!watchFor([&] { return job->finished(); })) {
    std::unique_lock lock(job->doneMutex);
    job->done.wait(lock, [&] { return job->finished(); });
  }
  {
    // Workers may not have reached the job yet; it must not outlive this call in the queue.
    std::lock_guard lock(mutex_);
    std::erase(jobs_, job);
  }
  if (handOffs) handOffs->add(steadyNanoseconds() - started - job->longestShare.load());
  if (job->failure) std::rethrow_exception(job->failure);
}

ThreadPool& ThreadPool::shared(int threadCount) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<ThreadPool>> pools;
  // Read once: the pools live as long as the process, so a later change of the affinity or the
  // quota could not resize them anyway.
  static const int processors = usableProcessors();
  threadCount = threadCount <= 0 ? processors : std::min(threadCount, processors);
  std::lock_guard lock(mutex);
  auto& pool = pools[threadCount];
  if (!pool) pool = std::make_unique<ThreadPool>(threadCount);
  return *pool;
}

}  // namespace hushscribe::runtime
