#include "engines/parakeet/parakeet_engine_worker.h"

namespace hushscribe::tidewell {

ParakeetEngineWorker::ParakeetEngineWorker(ParakeetModelStore::Options options)
    : store_(std::move(options)) {}

void ParakeetEngineWorker::post(Work work) {
  worker_.post([this, work = std::move(work)](std::stop_token stop) { work(store_, stop); });
}

}  // namespace hushscribe::tidewell
