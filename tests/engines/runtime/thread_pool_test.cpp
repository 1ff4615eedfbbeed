/*
 * Checks parallelFor in three ways. First, the chunks it hands out must cover each index exactly
 * once, including empty loops and grains larger than the count. Second, loops started from two
 * threads and nested inside chunks must all finish, and an exception thrown in a chunk must reach
 * the caller. Third, after the work is done the workers must stay idle rather than use processor
 * time.
 */
#include "engines/runtime/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

namespace hushscribe::runtime {
namespace {

TEST(ThreadPool, EveryIndexRunsExactlyOnce) {
  ThreadPool pool(3);
  for (std::int64_t count : {0, 1, 7, 1000}) {
    for (std::int64_t grain : {1, 3, 5000}) {
      // A fresh counter vector for each case. With count 0 the loop must still return, and no
      // chunk may touch anything.
      std::vector<std::atomic<int>> hits(static_cast<std::size_t>(count));
      pool.parallelFor(count, grain, [&](std::int64_t begin, std::int64_t end) {
        for (auto i = begin; i < end; ++i) ++hits[static_cast<std::size_t>(i)];
      });
      for (const auto& h : hits) ASSERT_EQ(h.load(), 1) << count << "/" << grain;
    }
  }
}

TEST(ThreadPool, NestedAndConcurrentLoopsFinishAndFailuresReachTheCaller) {
  ThreadPool pool(2);
  std::atomic<int> total{0};
  const auto work = [&] {
    pool.parallelFor(8, 1, [&](std::int64_t begin, std::int64_t end) {
      for (auto i = begin; i < end; ++i) {
        pool.parallelFor(4, 1,
                         [&](std::int64_t b, std::int64_t e) { total += static_cast<int>(e - b); });
      }
    });
  };
  std::thread other(work);
  work();
  other.join();
  // Each of the two callers runs 8 outer indices, and each of those adds the 4 inner indices:
  // 2·8·4 = 64.
  EXPECT_EQ(total.load(), 2 * 8 * 4);
  EXPECT_THROW(pool.parallelFor(10, 1,
                                [](std::int64_t begin, std::int64_t) {
                                  // Only chunks that begin past index 0 throw, so some chunks
                                  // succeed and others fail, and the failure must come back out of
                                  // parallelFor.
                                  if (begin > 0) throw std::runtime_error("chunk failed");
                                }),
               std::runtime_error);
}

TEST(ThreadPool, IdleWorkersSleep) {
  ThreadPool pool(4);
  pool.parallelFor(100, 1, [](std::int64_t, std::int64_t) {});
  timespec before{}, after{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  const double busySeconds = static_cast<double>(after.tv_sec - before.tv_sec) +
                             static_cast<double>(after.tv_nsec - before.tv_nsec) * 1e-9;
  // The sleep lasts 300 ms, so under 0.03 s of process CPU time means all four workers together
  // used less than a tenth of one processor.
  EXPECT_LT(busySeconds, 0.03) << "workers burn CPU while there is nothing to do";
}

}  // namespace
}  // namespace hushscribe::runtime
