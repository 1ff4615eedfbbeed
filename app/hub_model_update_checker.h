#pragma once

#include "app/model_updates.h"
#include "engines/common/serial_worker.h"

namespace hushscribe {

// Asks the model hub for a repository's revision, one request at a time on a worker thread of its
// own; `done` runs on that thread. Requests still queued when the checker goes are dropped.
class HubModelUpdateChecker final : public ModelUpdateChecker {
 public:
  void latestRevision(const std::string& repositoryId,
                      std::function<void(std::optional<std::string>)> done) override;

 private:
  SerialWorker worker_;
};

}  // namespace hushscribe
