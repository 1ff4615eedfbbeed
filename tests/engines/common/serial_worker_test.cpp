/*
 * Checks SerialWorker, which runs posted pieces of work one at a time on a thread of its own,
 * handing each a stop_token. One test shows the order and the single thread. The other shows that
 * destroying the worker requests a stop for the running piece, runs none of the queued ones and
 * destroys them.
 */
#include "engines/common/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace hushscribe {
namespace {

TEST(SerialWorkerTest, RunsWorkInOrderOnOneThreadOfItsOwn) {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::promise<void> done;
  {
    SerialWorker worker;
    for (int i = 0; i < 5; ++i) {
      worker.post([&, i](const std::stop_token&) {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    }
    worker.post([&](const std::stop_token&) { done.set_value(); });
    // Waiting for the last piece means the five before it have run, whatever destroying the worker
    // at the closing brace does with queued work.
    done.get_future().wait();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  ASSERT_EQ(threads.size(), 5u);
  for (const auto& thread : threads) EXPECT_EQ(thread, threads.front());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
}

// The running piece hears the stop and returns; what was queued behind it must not start, or a
// quit would wait for every download and transcription still queued.
TEST(SerialWorkerTest, DestroyingStopsTheRunningPieceAndDropsTheQueuedOnes) {
  std::promise<void> running;
  std::atomic<bool> runningPieceSawTheStop = false;
  std::atomic<int> queuedPiecesRun = 0;
  // Each queued piece holds a copy of this pointer, so the use count shows whether the pieces
  // themselves were destroyed.
  auto queuedPieceLives = std::make_shared<int>(0);
  std::optional<SerialWorker> worker(std::in_place);
  worker->post([&](const std::stop_token& stop) {
    running.set_value();
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    // The stop-token overload of wait wakes on a stop request; with a predicate that is never
    // true, it returns only then.
    stopped.wait(lock, stop, [] { return false; });  // returns only on the stop
    runningPieceSawTheStop = stop.stop_requested();
  });
  for (int i = 0; i < 3; ++i) {
    worker->post([&, hold = queuedPieceLives](const std::stop_token&) { ++queuedPiecesRun; });
  }
  // The first piece is running and blocks the queue, so destroying the worker now finds all three
  // others still waiting.
  running.get_future().wait();

  worker.reset();
  EXPECT_TRUE(runningPieceSawTheStop);
  EXPECT_EQ(queuedPiecesRun, 0);
  EXPECT_EQ(queuedPieceLives.use_count(), 1) << "the dropped pieces are destroyed with the worker";
}

}  // namespace
}  // namespace hushscribe
