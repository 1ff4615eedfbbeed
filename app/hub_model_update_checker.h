#pragma once

#include <optional>
#include <string>

#include "app/model_updates.h"
#include "engines/common/serial_worker.h"

namespace hushscribe {

// Asks the model hub for a repository's revision, one request at a time on a worker thread of its
// own; `done` runs on that thread. Requests still queued when the checker goes are dropped.
class HubModelUpdateChecker final : public ModelUpdateChecker {
 public:
  // The hub at `hubAddress`, or where the model registry says (read at each request).
  explicit HubModelUpdateChecker(std::optional<std::string> hubAddress = std::nullopt)
      : hubAddress_(std::move(hubAddress)) {}

  void latestRevision(const std::string& repositoryId,
                      std::function<void(std::optional<std::string>)> done) override;

 private:
  std::optional<std::string> hubAddress_;
  SerialWorker worker_;
};

}  // namespace hushscribe
