// The release feed the updater fetches: a JSON object with the newest version and its page.
#include "app/release_feed.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    hushscribe::parseReleaseFeed(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  } catch (const hushscribe::UpdateCheckError&) {
  }
  return 0;
}
