#pragma once

#include <memory>

#include "app/model_updates.h"

namespace hushscribe {

namespace parakeet {
class ParakeetEngineWorker;
}

// Replaces the cached Parakeet models with a fresh download on the engine's worker, behind any
// preparation or transcription queued before it; `done` runs on that worker. The download ends
// when the worker stops.
class ParakeetModelUpdateDownloader final : public ModelUpdateDownloader {
 public:
  explicit ParakeetModelUpdateDownloader(std::shared_ptr<parakeet::ParakeetEngineWorker> engine);

  void downloadParakeetModels(std::function<void(Outcome<>)> done) override;

 private:
  std::shared_ptr<parakeet::ParakeetEngineWorker> engine_;
};

}  // namespace hushscribe
