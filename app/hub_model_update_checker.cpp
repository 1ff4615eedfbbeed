#include "app/hub_model_update_checker.h"

#include "engines/common/hub/latest_revision.h"
#include "engines/common/hub/model_registry.h"

namespace hushscribe {

void HubModelUpdateChecker::latestRevision(const std::string& repositoryId,
                                           std::function<void(std::optional<std::string>)> done) {
  worker_.post([this, repositoryId, done = std::move(done)](const std::stop_token& stop) {
    auto revision =
        hub::latestRevision(repositoryId, hubAddress_.value_or(hub::ModelRegistry::baseURL()),
                            hub::HttpClient::shared(), stop);
    // A request cut short by shutdown has no answer worth reporting to an owner that is going.
    if (!stop.stop_requested()) done(std::move(revision));
  });
}

}  // namespace hushscribe
