/*
 * Asks the hub for a repository's model info without a token and returns its "sha" string. It
 * returns nothing on any failure: a URL that does not parse, a transport error or stop request, a
 * status other than 200, a body that is not a JSON object, or a sha that is missing or not a
 * string.
 */
#include "engines/common/hub/latest_revision.h"

#include <nlohmann/json.hpp>

#include "engines/common/hub/url.h"

namespace hushscribe::hub {

std::optional<std::string> latestRevision(const std::string& repositoryId,
                                          const std::string& hubAddress, const HttpClient& client,
                                          std::stop_token stop) {
  const std::string url = hubAddress + "/api/models/" + repositoryId;
  // A malformed address returns nothing before any request is made.
  if (!parseUrl(url)) return std::nullopt;
  HttpResponse response;
  try {
    response = client.get(url, std::nullopt, std::move(stop));
  } catch (const TransportError&) {
    return std::nullopt;
  }
  // Only exactly 200 is accepted here, not every 2xx status.
  if (response.status != 200) return std::nullopt;
  const auto body = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return std::nullopt;
  const auto sha = body.find("sha");
  if (sha == body.end() || !sha->is_string()) return std::nullopt;
  return sha->get<std::string>();
}

}  // namespace hushscribe::hub
