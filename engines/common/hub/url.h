#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hushscribe::hub {

// The parts of an absolute URL that decide where a request goes.
struct UrlEndpoint {
  std::string scheme;       // lower case
  std::string host;         // lower case
  std::optional<int> port;  // as written; absent when the URL names none
  int effectivePort = 0;    // the written port, else the scheme's default

  // Same scheme, host and port: a credential meant for one may be shown to the other.
  bool sameOrigin(const UrlEndpoint& other) const;
};

// Absent when the text is not an absolute URL with a host. A text without "scheme://" is read as
// an http URL, the way proxy variables are commonly written ("proxy.lan:3128").
std::optional<UrlEndpoint> parseUrl(const std::string& text, bool guessScheme = false);

// The address `reference` (a redirect's Location: absolute, or relative to `base`) leads to, as a
// browser would resolve it; absent when either cannot be read.
std::optional<std::string> resolveReference(const std::string& base, const std::string& reference);

// Escapes every byte outside the characters a URL path may carry literally ('/' stays).
std::string percentEncodePath(std::string_view path);

}  // namespace hushscribe::hub
