#pragma once

#include <chrono>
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

// The answer went on past the most bytes the request would take of it (`limit`); the transfer was
// ended there.
class ResponseTooLargeError : public TransportError {
 public:
  explicit ResponseTooLargeError(std::uint64_t limit);
  std::uint64_t limit() const { return limit_; }

 private:
  std::uint64_t limit_;
};

struct HttpResponse {
  long status = 0;
  // The answer's body; for a download only when the answer was not a success (at most 64 KiB).
  std::string body;
};

// Bytes received so far of the current file and the total announced (0 when unknown).
using ByteProgress = std::function<void(std::uint64_t received, std::uint64_t expected)>;

// GET requests over libcurl with the hub's rules: redirects followed (at most 10, http and https
// only), a bearer token shown only to the origin the request was addressed to, the configured
// proxy, and the limits below. Safe to use from several threads at once.
class HttpClient {
 public:
  // How long and how much one request may take. Tests shorten them; the program keeps these.
  struct Limits {
    std::chrono::seconds connectTimeout{30};
    // No byte of the answer for this long ends the transfer...
    std::chrono::seconds stallTimeout{60};
    // ...and so do fewer than lowSpeedBytes a second on average over a lowSpeedWindow.
    std::uint64_t lowSpeedBytes = 1024;
    std::chrono::seconds lowSpeedWindow{60};
    // The most a get may take in all. A download has no such ceiling: a large model file on a slow
    // line may rightly take longer, and the two rules above end one that has stopped moving.
    std::chrono::seconds requestTimeout{1800};
    // The largest answer a get holds in memory: listings are a few KiB, and parsing one costs
    // about ten times its size.
    std::uint64_t maxBodyBytes = std::uint64_t{16} << 20;
    // The most a download writes when the caller knows no size: above the largest model file of
    // either engine, and a fixed figure rather than the disk's free space, which other programs
    // need as well and which running out of ends the transfer anyway.
    std::uint64_t maxDownloadBytes = std::uint64_t{4} << 30;
  };

  explicit HttpClient(std::optional<ProxySettings> proxy);
  HttpClient(std::optional<ProxySettings> proxy, Limits limits);

  // The one client of the process, configured from the environment on first use.
  static const HttpClient& shared();

  // A stop request ends the transfer within about a second with a TransportError; an answer
  // longer than maxBodyBytes ends it with a ResponseTooLargeError.
  HttpResponse get(const std::string& url,
                   const std::optional<std::string>& bearerToken = std::nullopt,
                   std::stop_token stop = {}) const;

  // Writes the body of a successful (2xx) answer to the open file descriptor `destination`, at
  // most `byteLimit` bytes (maxDownloadBytes when absent): a longer one ends the transfer with a
  // ResponseTooLargeError, having written no byte past the limit. A stop request ends the
  // transfer as it does a get.
  HttpResponse download(const std::string& url, const std::optional<std::string>& bearerToken,
                        int destination, std::optional<std::uint64_t> byteLimit = std::nullopt,
                        const ByteProgress& progress = {}, std::stop_token stop = {}) const;

  const std::optional<ProxySettings>& proxy() const { return proxy_; }

 private:
  struct Transfer;
  HttpResponse perform(const std::string& url, const std::optional<std::string>& bearerToken,
                       Transfer& transfer) const;

  std::optional<ProxySettings> proxy_;
  Limits limits_;
};

}  // namespace hushscribe::hub
