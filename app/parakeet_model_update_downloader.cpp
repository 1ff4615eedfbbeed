/*
 * Runs a Parakeet model update as a job on the shared engine worker and hands the job's Outcome to
 * `done`.
 */
#include "app/parakeet_model_update_downloader.h"

#include "engines/parakeet/parakeet_engine_worker.h"

namespace hushscribe {

ParakeetModelUpdateDownloader::ParakeetModelUpdateDownloader(
    std::shared_ptr<parakeet::ParakeetEngineWorker> engine)
    : engine_(std::move(engine)) {}

void ParakeetModelUpdateDownloader::downloadParakeetModels(std::function<void(Outcome<>)> done) {
  engine_->post(
      [done = std::move(done)](parakeet::ParakeetModelStore& store, const std::stop_token& stop) {
        // The worker supplies the model store and the stop token, and the stop token is passed on
        // to the update.
        done(Outcome<>::capture([&] { store.update({}, stop); }));
      });
}

}  // namespace hushscribe
