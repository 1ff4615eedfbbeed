/*
 * Wraps each posted Work in a task for the serial worker, passing it the worker's own model store
 * and the task's stop token.
 */
#include "engines/parakeet/parakeet_engine_worker.h"

namespace hushscribe::parakeet {

ParakeetEngineWorker::ParakeetEngineWorker(ParakeetModelStore::Options options)
    : store_(std::move(options)) {}

void ParakeetEngineWorker::post(Work work) {
  worker_.post(
      [this, work = std::move(work)](std::stop_token stop) { work(store_, std::move(stop)); });
}

}  // namespace hushscribe::parakeet
