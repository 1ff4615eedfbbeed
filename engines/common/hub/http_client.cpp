#include "engines/common/hub/http_client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "engines/common/hub/url.h"
#include "engines/common/logging.h"

namespace hushscribe::hub {
namespace {

constexpr long kIdleTimeoutSeconds = 1800;
constexpr int kMaxRedirects = 10;
constexpr std::size_t kErrorBodyLimit = std::size_t{64} * 1024;

void initialiseLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

bool isSuccess(long status) { return status >= 200 && status < 300; }
bool isRedirect(long status) { return status >= 300 && status < 400; }

long currentStatus(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

struct HttpClient::Transfer {
  CURL* easy = nullptr;
  int destination = -1;  // -1: keep every body in memory
  const ByteProgress* progress = nullptr;
  std::stop_token stop;
  std::string body;
  bool localWriteFailed = false;

  static std::size_t onData(char* data, std::size_t, std::size_t size, void* context) {
    auto& self = *static_cast<Transfer*>(context);
    const long status = currentStatus(self.easy);
    if (isRedirect(status)) return size;  // the body of a hop is of no interest
    if (self.destination >= 0 && isSuccess(status)) {
      if (!writeAll(self.destination, data, size)) {
        self.localWriteFailed = true;
        return 0;  // makes libcurl abort the transfer
      }
      return size;
    }
    const std::size_t room = self.destination >= 0 ? kErrorBodyLimit - self.body.size() : size;
    self.body.append(data, std::min(size, room));
    return size;
  }

  static int onProgress(void* context, curl_off_t expected, curl_off_t received, curl_off_t,
                        curl_off_t) {
    auto& self = *static_cast<Transfer*>(context);
    if (self.stop.stop_requested()) return 1;  // makes libcurl abort the transfer
    if (self.progress != nullptr && isSuccess(currentStatus(self.easy)) && received > 0) {
      (*self.progress)(static_cast<std::uint64_t>(received),
                       static_cast<std::uint64_t>(std::max<curl_off_t>(expected, 0)));
    }
    return 0;
  }
};

HttpClient::HttpClient(std::optional<ProxySettings> proxy) : proxy_(std::move(proxy)) {
  initialiseLibraryOnce();
  if (proxy_) {
    logging::logger("ModelHub")
        ->info("Configured {} proxy: {}:{}", proxy_->kindName(), proxy_->host, proxy_->port);
  }
}

const HttpClient& HttpClient::shared() {
  static const HttpClient instance(ProxySettings::fromEnvironment());
  return instance;
}

HttpResponse HttpClient::get(const std::string& url, const std::optional<std::string>& bearerToken,
                             std::stop_token stop) const {
  Transfer transfer;
  transfer.stop = std::move(stop);
  return perform(url, bearerToken, transfer);
}

HttpResponse HttpClient::download(const std::string& url,
                                  const std::optional<std::string>& bearerToken, int destination,
                                  const ByteProgress& progress, std::stop_token stop) const {
  Transfer transfer;
  transfer.destination = destination;
  transfer.stop = std::move(stop);
  if (progress) transfer.progress = &progress;
  return perform(url, bearerToken, transfer);
}

HttpResponse HttpClient::perform(const std::string& url,
                                 const std::optional<std::string>& bearerToken,
                                 Transfer& transfer) const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw TransportError("The transfer library could not start a request");
  transfer.easy = easy.get();
  char errorText[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, kIdleTimeoutSeconds);
  curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME, kIdleTimeoutSeconds);
  curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, "Hushscribe");
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Transfer::onData);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer);
  if (transfer.progress != nullptr || transfer.stop.stop_possible()) {
    curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &transfer);
  }

  const auto addressee = parseUrl(url);
  std::string current = url;
  for (int hop = 0;; ++hop) {
    const auto endpoint = parseUrl(current);
    if (!endpoint) throw TransportError("Invalid URL: " + current);

    // The token belongs to the hub: a redirect to a storage host or another port loses it.
    HeaderList headers;
    if (bearerToken && addressee && endpoint->sameOrigin(*addressee)) {
      const std::string header = "Authorization: Bearer " + *bearerToken;
      headers.reset(curl_slist_append(nullptr, header.c_str()));
    }
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    // An empty proxy also stops libcurl from reading proxy variables on its own.
    const bool viaProxy = proxy_ && proxy_->carries(endpoint->scheme);
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, viaProxy ? proxy_->url.c_str() : "");
    curl_easy_setopt(easy.get(), CURLOPT_URL, current.c_str());

    errorText[0] = '\0';
    const CURLcode result = curl_easy_perform(easy.get());
    if (transfer.localWriteFailed) {
      throw TransportError("Could not write the downloaded data to disk");
    }
    if (result != CURLE_OK) {
      throw TransportError(errorText[0] != '\0' ? errorText : curl_easy_strerror(result));
    }
    const long status = currentStatus(easy.get());
    char* location = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location);
    if (!isRedirect(status) || location == nullptr) {
      return HttpResponse{status, std::move(transfer.body)};
    }
    if (hop == kMaxRedirects) throw TransportError("Too many redirects for " + url);
    current = location;
  }
}

}  // namespace hushscribe::hub
