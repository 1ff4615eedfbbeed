/*
 * Builds a repository's API and file URLs from its access endpoint, id and revision, passing each
 * through validatedUrl.
 */
#include "engines/common/hub/hub_repository.h"

#include "engines/common/hub/url.h"

namespace hushscribe::hub {

std::string HubRepository::apiUrl(const std::string& path) const {
  return validatedUrl(access.endpoint + "/api/models/" + id + "/" + path);
}

// The revision and the listed path are percent-encoded; the endpoint and the id are joined as they
// stand.
std::string HubRepository::downloadUrl(const std::string& listedPath) const {
  return validatedUrl(access.endpoint + "/" + id + "/resolve/" + percentEncodePath(revision) + "/" +
                      percentEncodePath(listedPath));
}

}  // namespace hushscribe::hub
