#pragma once

#include <optional>
#include <string>

namespace hushscribe::hub {

// The proxy the hub client uses, as the environment gives it: $https_proxy when it names a host
// and a port, else $http_proxy likewise. As with curl, an https proxy carries https
// requests and an http proxy carries http requests; others go direct.
struct ProxySettings {
  enum class Kind { https, http };

  Kind kind = Kind::https;
  std::string url;  // as the variable holds it (credentials included), for the transfer library
  std::string host;
  int port = 0;

  static std::optional<ProxySettings> fromEnvironment();

  // "HTTPS" or "HTTP"
  std::string kindName() const;
  // Whether a request whose URL has this scheme goes through this proxy.
  bool carries(const std::string& requestScheme) const;
};

}  // namespace hushscribe::hub
