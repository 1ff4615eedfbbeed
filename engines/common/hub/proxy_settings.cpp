/*
 * Reads the proxy from $https_proxy, else $http_proxy. A value counts only when it parses as a URL
 * with an explicit port; parseUrl's guessing reads a value without a scheme as http.
 */
#include "engines/common/hub/proxy_settings.h"

#include <cstdlib>

#include "engines/common/hub/url.h"

namespace hushscribe::hub {
namespace {

std::optional<ProxySettings> fromVariable(const char* name, ProxySettings::Kind kind) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  const auto endpoint = parseUrl(value, /*guessScheme=*/true);
  // A proxy without a written port, such as "proxy.lan", is ignored rather than given a default
  // port.
  if (!endpoint || !endpoint->port) return std::nullopt;
  return ProxySettings{kind, value, endpoint->host, *endpoint->port};
}

}  // namespace

std::optional<ProxySettings> ProxySettings::fromEnvironment() {
  if (auto https = fromVariable("https_proxy", Kind::https)) return https;
  return fromVariable("http_proxy", Kind::http);
}

std::string ProxySettings::kindName() const { return kind == Kind::https ? "HTTPS" : "HTTP"; }

bool ProxySettings::carries(const std::string& requestScheme) const {
  return requestScheme == (kind == Kind::https ? "https" : "http");
}

}  // namespace hushscribe::hub
