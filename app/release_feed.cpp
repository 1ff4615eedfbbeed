/*
 * Validates what the update feed sends. Version text is parsed into numeric parts and compared
 * part by part, addresses are screened by scheme, host and user info, and the feed document is
 * checked one step at a time. Each check throws UpdateCheckError at the first field that is
 * missing or malformed.
 */
#include "app/release_feed.h"

#include <QHostAddress>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace hushscribe {

std::optional<ReleaseVersion> ReleaseVersion::parse(const std::string& text) {
  constexpr std::size_t kMaxParts = 4;
  constexpr std::size_t kMaxDigits = 9;
  ReleaseVersion version;
  std::size_t start = 0;
  while (true) {
    // find returns npos when no dot is left, so min clamps it to the text's end and the last part
    // runs to the end.
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string part = text.substr(start, dot - start);
    // An empty part rejects a leading, trailing or doubled dot; the 9-digit cap keeps stoul at or
    // below 999,999,999, which fits an unsigned long.
    if (part.empty() || part.size() > kMaxDigits ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    version.parts_.push_back(std::stoul(part));
    // The count is checked after the push, so "1.2.3.4.5" is refused once its fifth part has been
    // read.
    if (version.parts_.size() > kMaxParts) return std::nullopt;
    if (dot == text.size()) return version;
    start = dot + 1;
  }
}

std::strong_ordering ReleaseVersion::operator<=>(const ReleaseVersion& other) const {
  const std::size_t length = std::max(parts_.size(), other.parts_.size());
  for (std::size_t i = 0; i < length; ++i) {
    // Missing parts read as zero: comparing "1.2" with "1.2.0" reaches i = 2 with 0 against 0 and
    // ends equal.
    const unsigned long mine = i < parts_.size() ? parts_[i] : 0;
    const unsigned long theirs = i < other.parts_.size() ? other.parts_[i] : 0;
    if (mine != theirs) return mine <=> theirs;
  }
  return std::strong_ordering::equal;
}

bool isAllowedUpdateUrl(const QUrl& url) {
  // An address with no host, or with user info in it, is refused whatever its scheme.
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
  if (url.scheme() == "https") return true;
  if (url.scheme() != "http") return false;
  const QString host = url.host();
  // Plain http passes only for the host name localhost or a literal loopback address such as
  // 127.0.0.1.
  return host == "localhost" || QHostAddress(host).isLoopback();
}

ReleaseFeedEntry parseReleaseFeed(const QByteArray& document) {
  // Parsing without exceptions gives a discarded value for bad JSON, which becomes an
  // UpdateCheckError below.
  const auto json = nlohmann::json::parse(document.begin(), document.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    throw UpdateCheckError("The update feed is not a JSON object");
  }
  const auto version = json.find("version");
  const auto url = json.find("url");
  if (version == json.end() || !version->is_string() ||
      !ReleaseVersion::parse(version->get<std::string>())) {
    throw UpdateCheckError("The update feed names no valid version");
  }
  if (url == json.end() || !url->is_string()) {
    throw UpdateCheckError("The update feed names no release page");
  }
  // In strict mode a malformed address parses as invalid, and isAllowedUpdateUrl then refuses it.
  const QUrl page(QString::fromStdString(url->get<std::string>()), QUrl::StrictMode);
  if (!isAllowedUpdateUrl(page)) {
    throw UpdateCheckError("The update feed names a release page that is not a secure address");
  }
  return {version->get<std::string>(), page};
}

}  // namespace hushscribe
