#pragma once

#include "app/model_updates.h"
#include "engines/common/serial_worker.h"

namespace hushscribe {

// Replaces the cached Parakeet models with a fresh download, one request at a time on a worker
// thread of its own; `done` runs on that thread.
class ParakeetModelUpdateDownloader final : public ModelUpdateDownloader {
 public:
  void downloadParakeetModels(std::function<void(Outcome<>)> done) override;

 private:
  SerialWorker worker_;
};

}  // namespace hushscribe
