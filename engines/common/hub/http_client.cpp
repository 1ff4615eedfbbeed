/*
 * Runs GET requests over libcurl one hop at a time, following redirects itself so that the bearer
 * token, the proxy and the time-out are chosen anew for each hop. perform sets up one easy handle
 * and then loops. Each hop sets the headers, proxy and URL, resets the Transfer's per-hop state
 * and runs curl_easy_perform. Transfer holds the state shared with libcurl's three callbacks:
 * onHeader records the latest Location, onData keeps or writes the body within the byte limit, and
 * onProgress checks for a stop request and for the transfer's pace. A callback that ends a
 * transfer leaves its reason in failure or answerComplete, and perform reads these before it looks
 * at the status.
 */
#include "engines/common/hub/http_client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include "engines/common/hub/transfer_pace.h"
#include "engines/common/hub/url.h"
#include "engines/common/logging.h"

namespace hushscribe::hub {
namespace {

// The check hop == kMaxRedirects runs after a redirect answer has arrived, with hop counted from
// 0, so 10 redirects are followed (11 requests), and the 11th redirect answer throws.
constexpr int kMaxRedirects = 10;
// 64 KiB (65536 bytes) of a failed download's body is held in memory for its error description.
constexpr std::size_t kErrorBodyLimit = std::size_t{64} * 1024;

// Runs curl_global_init only once per process, however many clients are made and even if several
// threads construct them at once.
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

// The status stays 0 when libcurl has no response code yet, and neither isSuccess nor isRedirect
// accepts 0.
long currentStatus(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// At least 1: libcurl reads 0 as no time-out at all.
long millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  // ceil rounds any remainder up, so 1.2 ms left gives 2 ms; a deadline already past gives a
  // negative count, which is clamped to 1 so the hop times out at once.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
}

// The value of a header line ("Name: value\r\n") named `name` (lower case), else nothing.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
  // The colon must sit exactly at name.size(), so "Location: /a" matches "location" (colon at 8),
  // while "Location-Extra: /a" and "Loc: /a" do not; only the line's characters are lowered, so
  // `name` must already be lower case.
  const auto colon = line.find(':');
  if (colon != name.size() ||
      !std::equal(name.begin(), name.end(), line.begin(), [](char lower, char c) {
        return lower == std::tolower(static_cast<unsigned char>(c));
      })) {
    return std::nullopt;
  }
  constexpr std::string_view kSpace = " \t\r\n";
  line.remove_prefix(colon + 1);
  const auto first = line.find_first_not_of(kSpace);
  // A header that is present but has no value gives an empty view, not nothing.
  if (first == std::string_view::npos) return std::string_view{};
  // Trims spaces, tabs and the CRLF from both ends: "Location:  /a\r\n" gives "/a".
  return line.substr(first, line.find_last_not_of(kSpace) - first + 1);
}

// Loops over short writes and retries after EINTR; any other write error returns false and leaves
// the rest unwritten.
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

// Per-request state on the stack of get or download, passed by address to every libcurl callback
// as its context; it must outlive curl_easy_perform.
struct HttpClient::Transfer {
  CURL* easy = nullptr;
  int destination = -1;  // -1: keep the body in memory
  // Body bytes accepted before a ResponseTooLargeError; kept is compared against it and is never
  // reset between hops.
  std::uint64_t byteLimit = 0;
  // Points at the caller's function, which download receives by reference and which outlives
  // perform.
  const ByteProgress* progress = nullptr;
  std::stop_token stop;
  // Rebuilt by startHop with each hop's start time, so it is dereferenced in onProgress without a
  // check.
  std::optional<TransferPace> pace;
  std::string body;
  std::uint64_t kept = 0;               // bytes of the body written or held so far
  std::exception_ptr failure;           // why we ended the transfer ourselves
  bool answerComplete = false;          // ended early because the rest of the answer is of no use
  std::optional<std::string> location;  // of the latest answer

  // Must run before each curl_easy_perform: the stall and low-speed windows restart for each hop,
  // and answerComplete from a previous hop's early end must not excuse this hop's write error.
  void startHop(const Limits& limits) {
    pace.emplace(limits.stallTimeout, limits.lowSpeedBytes, limits.lowSpeedWindow,
                 TransferPace::Clock::now());
    answerComplete = false;
  }

  // Read here rather than asked of libcurl, which works it out only for a transfer that ran to its
  // end, and a redirect's body is not waited for.
  static std::size_t onHeader(char* data, std::size_t, std::size_t size, void* context) {
    auto& self = *static_cast<Transfer*>(context);
    const std::string_view line(data, size);
    // Each answer in a transfer begins with its status line, so clearing here keeps only the
    // Location of the latest answer.
    if (line.starts_with("HTTP/")) {
      self.location.reset();
    } else if (auto value = headerValue(line, "location")) {
      self.location = std::string(*value);
    }
    // Returning the full size tells libcurl the header was handled; any other value would abort
    // the transfer.
    return size;
  }

  static std::size_t onData(char* data, std::size_t, std::size_t size, void* context) {
    auto& self = *static_cast<Transfer*>(context);
    const long status = currentStatus(self.easy);
    // Only the Location of a hop matters; its body, however long, is not waited for.
    if (isRedirect(status)) return self.endAnswer();
    // A failed download's body goes to memory for the error, not to the file, and does not count
    // against byteLimit.
    if (self.destination >= 0 && !isSuccess(status)) return self.keepErrorBody(data, size);
    // Written as a subtraction because kept never exceeds byteLimit, so this cannot wrap. For
    // example, with a limit of 100, 90 kept and a 20-byte chunk, 20 > 10 fails before any byte of
    // the chunk is written.
    if (size > self.byteLimit - self.kept) {
      self.failure = std::make_exception_ptr(ResponseTooLargeError(self.byteLimit));
      return 0;  // makes libcurl abort the transfer
    }
    self.kept += size;
    if (self.destination < 0) {
      self.body.append(data, size);
    } else if (!writeAll(self.destination, data, size)) {
      self.failure =
          std::make_exception_ptr(TransportError("Could not write the downloaded data to disk"));
      return 0;
    }
    return size;
  }

  // The start of a failed download's answer describes the failure well enough.
  std::size_t keepErrorBody(const char* data, std::size_t size) {
    // body never exceeds the limit here, so room cannot wrap. With 65000 bytes held and a
    // 1000-byte chunk, room is 536: 536 bytes are appended, and because 1000 is not below 536 the
    // answer is ended. A chunk that exactly fills the room also ends it.
    const std::size_t room = kErrorBodyLimit - body.size();
    body.append(data, std::min(size, room));
    return size < room ? size : endAnswer();
  }

  // Returning 0 makes libcurl stop with CURLE_WRITE_ERROR; answerComplete tells perform that the
  // stop was intended and that the status and the body held so far are the answer.
  std::size_t endAnswer() {
    answerComplete = true;
    return 0;
  }

  // Returning nonzero aborts the transfer. A stop request leaves failure empty, so perform reports
  // libcurl's own abort message. A pace verdict supplies the reason instead.
  static int onProgress(void* context, curl_off_t expected, curl_off_t received, curl_off_t,
                        curl_off_t) {
    auto& self = *static_cast<Transfer*>(context);
    if (self.stop.stop_requested()) return 1;  // makes libcurl abort the transfer
    // A negative byte count from libcurl is taken as 0.
    const auto receivedBytes = static_cast<std::uint64_t>(std::max<curl_off_t>(received, 0));
    if (auto reason = self.pace->verdict(TransferPace::Clock::now(), receivedBytes)) {
      self.failure = std::make_exception_ptr(TransportError(*reason));
      return 1;
    }
    // Progress is reported only for a 2xx answer that has brought at least one byte, so redirect
    // and error bodies never show; an unknown total is passed as 0.
    if (self.progress != nullptr && isSuccess(currentStatus(self.easy)) && receivedBytes > 0) {
      (*self.progress)(receivedBytes,
                       static_cast<std::uint64_t>(std::max<curl_off_t>(expected, 0)));
    }
    return 0;
  }
};

ResponseTooLargeError::ResponseTooLargeError(std::uint64_t limit)
    : TransportError("the answer is longer than " + std::to_string(limit) + " bytes"),
      limit_(limit) {}

// Delegates with default-constructed Limits.
HttpClient::HttpClient(std::optional<ProxySettings> proxy) : HttpClient(std::move(proxy), {}) {}

HttpClient::HttpClient(std::optional<ProxySettings> proxy, Limits limits)
    : proxy_(std::move(proxy)), limits_(limits) {
  initialiseLibraryOnce();
  if (proxy_) {
    logging::logger("ModelHub")
        ->info("Configured {} proxy: {}:{}", proxy_->kindName(), proxy_->host, proxy_->port);
  }
}

// A function-local static, built once on first call; the environment is read then and later
// changes to it are not seen.
const HttpClient& HttpClient::shared() {
  static const HttpClient instance(ProxySettings::fromEnvironment());
  return instance;
}

// destination stays -1, so the body is kept in memory up to maxBodyBytes, and perform gives each
// hop the time left of the request deadline.
HttpResponse HttpClient::get(const std::string& url, const std::optional<std::string>& bearerToken,
                             std::stop_token stop) const {
  Transfer transfer;
  transfer.byteLimit = limits_.maxBodyBytes;
  transfer.stop = std::move(stop);
  return perform(url, bearerToken, transfer);
}

HttpResponse HttpClient::download(const std::string& url,
                                  const std::optional<std::string>& bearerToken, int destination,
                                  std::optional<std::uint64_t> byteLimit,
                                  const ByteProgress& progress, std::stop_token stop) const {
  Transfer transfer;
  transfer.destination = destination;
  transfer.byteLimit = byteLimit.value_or(limits_.maxDownloadBytes);
  transfer.stop = std::move(stop);
  // An empty progress function leaves the pointer null, so onProgress reports nothing.
  if (progress) transfer.progress = &progress;
  return perform(url, bearerToken, transfer);
}

HttpResponse HttpClient::perform(const std::string& url,
                                 const std::optional<std::string>& bearerToken,
                                 Transfer& transfer) const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw TransportError("The transfer library could not start a request");
  transfer.easy = easy.get();
  // libcurl writes its detailed message here; it is cleared before each hop and preferred to
  // curl_easy_strerror.
  char errorText[CURL_ERROR_SIZE] = {};

  // Keeps libcurl from using signals for its time-outs, which matters when several threads run
  // requests at once.
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by the loop below so that the token and proxy can be decided for each
  // hop.
  curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(limits_.connectTimeout.count()));
  curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, "Hushscribe");
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Transfer::onData);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer);
  // Without this, libcurl never calls the progress callback, and stop requests and pace checks
  // would not run.
  curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &transfer);
  // A get's ceiling covers all its hops together.
  const auto deadline = std::chrono::steady_clock::now() + limits_.requestTimeout;

  // The origin the token belongs to. If it fails to parse, the first hop's parseUrl of the same
  // URL throws.
  const auto addressee = parseUrl(url);
  std::string current = url;
  for (int hop = 0;; ++hop) {
    const auto endpoint = parseUrl(current);
    if (!endpoint) throw TransportError("Invalid URL: " + current);

    // The token belongs to the hub: a redirect to a storage host or another port loses it.
    HeaderList headers;
    // Set on every hop, so a null list on a later hop also clears the previous hop's Authorization
    // header; the list is freed when headers goes out of scope at the end of the hop.
    if (bearerToken && addressee && endpoint->sameOrigin(*addressee)) {
      const std::string header = "Authorization: Bearer " + *bearerToken;
      headers.reset(curl_slist_append(nullptr, header.c_str()));
    }
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    // An empty proxy also stops libcurl from reading proxy variables on its own.
    const bool viaProxy = proxy_ && proxy_->carries(endpoint->scheme);
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, viaProxy ? proxy_->url.c_str() : "");
    curl_easy_setopt(easy.get(), CURLOPT_URL, current.c_str());

    // Only a get has an overall ceiling. With 700 s of 1800 already used, the next hop gets
    // 1100000 ms. Download hops are bounded only by the pace rules.
    if (transfer.destination < 0) {
      curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, millisecondsUntil(deadline));
    }

    errorText[0] = '\0';
    transfer.startHop(limits_);
    const CURLcode result = curl_easy_perform(easy.get());
    // A reason recorded by a callback wins over the generic write or abort error that libcurl
    // returns for it.
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    // A write error after endAnswer is an intended early end (a redirect, or a capped error body),
    // so the answer is still used.
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.answerComplete)) {
      throw TransportError(errorText[0] != '\0' ? errorText : curl_easy_strerror(result));
    }
    const long status = currentStatus(easy.get());
    // A non-redirect, or a redirect without a Location, ends the loop with its status; a
    // redirect's body is empty because onData ended it.
    if (!isRedirect(status) || !transfer.location) {
      return HttpResponse{status, std::move(transfer.body)};
    }
    if (hop == kMaxRedirects) throw TransportError("Too many redirects for " + url);
    // Relative Locations are resolved against the current hop's URL, not the original one.
    auto next = resolveReference(current, *transfer.location);
    if (!next) throw TransportError("Invalid URL: " + *transfer.location);
    current = std::move(*next);
  }
}

}  // namespace hushscribe::hub
