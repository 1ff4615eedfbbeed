/*
 * Wraps libcurl's URL API. Each call makes its own CURLU handle, owned by a unique_ptr so it is
 * cleaned up on every return path, and reads parts back through part(), which copies libcurl's
 * string and frees it. parseUrl turns text into the scheme, host and ports that sameOrigin
 * compares. resolveReference applies a redirect target to a base, and percentEncodePath escapes
 * paths byte by byte.
 */
#include "engines/common/hub/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace hushscribe::hub {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned int flags = 0) {
  char* text = nullptr;
  // A libcurl failure and a missing part both give nothing, so callers cannot tell the two apart.
  if (curl_url_get(handle, which, &text, flags) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  std::string value(text);
  curl_free(text);
  return value;
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isLiteralPathCharacter(unsigned char c) {
  if (std::isalnum(c)) return true;
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/";
  return kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool UrlEndpoint::sameOrigin(const UrlEndpoint& other) const {
  return scheme == other.scheme && host == other.host && effectivePort == other.effectivePort;
}

std::optional<UrlEndpoint> parseUrl(const std::string& text, bool guessScheme) {
  std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  // CURLU_NON_SUPPORT_SCHEME lets a URL parse even when its scheme is one the linked libcurl
  // cannot fetch.
  const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | (guessScheme ? CURLU_GUESS_SCHEME : 0);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  auto host = part(handle.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;

  UrlEndpoint endpoint;
  endpoint.scheme = lowerCase(*scheme);
  endpoint.host = lowerCase(*host);
  // Without flags libcurl reports a port only when one is written, which is how a written port is
  // told apart. CURLU_DEFAULT_PORT fills in the scheme's default instead, for example 443 for
  // https.
  if (auto written = part(handle.get(), CURLUPART_PORT)) endpoint.port = std::stoi(*written);
  if (auto effective = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    endpoint.effectivePort = std::stoi(*effective);
  }
  return endpoint;
}

std::optional<std::string> resolveReference(const std::string& base, const std::string& reference) {
  std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
  // The flags libcurl itself follows a Location with: spaces and high bytes escaped.
  constexpr unsigned int kFlags = CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  // Setting the reference on a handle that already holds the base makes libcurl resolve it against
  // that base.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), kFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  return part(handle.get(), CURLUPART_URL);
}

std::string percentEncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(path.size());
  for (const char raw : path) {
    const auto c = static_cast<unsigned char>(raw);
    if (isLiteralPathCharacter(c)) {
      encoded.push_back(raw);
    } else {
      encoded.push_back('%');
      // High nibble first, then the low one: a space, 0x20, becomes "%20".
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 0x0F]);
    }
  }
  return encoded;
}

}  // namespace hushscribe::hub
