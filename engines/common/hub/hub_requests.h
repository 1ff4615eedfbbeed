#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "engines/common/hub/http_client.h"

namespace hushscribe::hub {

// One request of the hub's JSON API. `label` names it in errors ("tree/main"); a 429 or 503
// answer raises rateLimited with `rateLimitMessage`, an HTML page htmlErrorResponse, any other
// failure downloadFailed (a stop request too, within about a second), and a body that is not JSON
// invalidResponse.
nlohmann::json requestJson(const HttpClient& client, const std::string& url,
                           const std::optional<std::string>& token, const std::string& label,
                           const std::string& rateLimitMessage, std::stop_token stop = {});

// Fetches one repository file (`listedPath`, as the hub names it) to `destination`. The body goes
// to a PartialFile next to it and is moved into place only once it arrived whole and, when the
// listing gave a size (`expectedSize` >= 0), has that size; the transfer ends as soon as it brings
// more than that, or more than the client's maxDownloadBytes when there is no size. A file of size
// 0 is created without a request. A plain file standing where one of the destination's folders
// belongs (below `repositoryFolder`) is removed first; a folder standing at the destination itself
// is refused with downloadFailed. A stop request ends the transfer with downloadFailed too.
void fetchRepositoryFile(const HttpClient& client, const std::string& url,
                         const std::optional<std::string>& token, const std::string& listedPath,
                         std::int64_t expectedSize, const std::filesystem::path& repositoryFolder,
                         const std::filesystem::path& destination,
                         const ByteProgress& progress = {}, std::stop_token stop = {});

}  // namespace hushscribe::hub
