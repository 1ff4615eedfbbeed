#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "engines/common/hub/proxy_settings.h"

namespace hushscribe::hub {

// No answer could be had: connection refused, time-out, a transfer cut short, a local write error.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpResponse {
  long status = 0;
  // The answer's body; for a download only when the answer was not a success (at most 64 KiB).
  std::string body;
};

// Bytes received so far of the current file and the total announced (0 when unknown).
using ByteProgress = std::function<void(std::uint64_t received, std::uint64_t expected)>;

// GET requests over libcurl with the hub's rules: redirects followed (at most 10, http and https
// only), a bearer token shown only to the origin the request was addressed to, an idle time-out
// of 1800 s, and the configured proxy. Safe to use from several threads at once.
class HttpClient {
 public:
  explicit HttpClient(std::optional<ProxySettings> proxy);

  // The one client of the process, configured from the environment on first use.
  static const HttpClient& shared();

  // A stop request ends the transfer within about a second with a TransportError.
  HttpResponse get(const std::string& url,
                   const std::optional<std::string>& bearerToken = std::nullopt,
                   std::stop_token stop = {}) const;

  // Writes the body of a successful (2xx) answer to the open file descriptor `destination`. A stop
  // request ends the transfer as it does a get.
  HttpResponse download(const std::string& url, const std::optional<std::string>& bearerToken,
                        int destination, const ByteProgress& progress = {},
                        std::stop_token stop = {}) const;

  const std::optional<ProxySettings>& proxy() const { return proxy_; }

 private:
  struct Transfer;
  HttpResponse perform(const std::string& url, const std::optional<std::string>& bearerToken,
                       Transfer& transfer) const;

  std::optional<ProxySettings> proxy_;
};

}  // namespace hushscribe::hub
