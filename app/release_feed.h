#pragma once

#include <QByteArray>
#include <QUrl>
#include <compare>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hushscribe {

class UpdateCheckError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A release version of dotted numbers ("0.2.0"); missing trailing parts count as zero, so
// "1.2" and "1.2.0" are the same version.
class ReleaseVersion {
 public:
  // Absent unless the text is 1 to 4 dot-separated decimal numbers of up to 9 digits each.
  static std::optional<ReleaseVersion> parse(const std::string& text);

  std::strong_ordering operator<=>(const ReleaseVersion& other) const;
  bool operator==(const ReleaseVersion& other) const { return (*this <=> other) == 0; }

 private:
  std::vector<unsigned long> parts_;
};

// What the release feed announces: the newest version and the page that offers it. The feed is
// one JSON object: {"version": "0.2.0", "url": "https://..."}; other keys are ignored.
struct ReleaseFeedEntry {
  std::string version;
  QUrl releasePage;
};

// Throws UpdateCheckError when the document is not such an object, the version is not a
// release version or the page is not an address the updater may open.
ReleaseFeedEntry parseReleaseFeed(const QByteArray& document);

// The updater fetches and opens only https addresses, and plain http on this machine's loopback
// interface (where the tests serve their feeds).
bool isAllowedUpdateUrl(const QUrl& url);

}  // namespace hushscribe
