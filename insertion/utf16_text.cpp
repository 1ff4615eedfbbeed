/*
 * Converts between UTF-8 strings and UTF-16 code units through QString, so that lengths and ranges
 * use the accessibility interface's units. replaceRange builds a value edited at a range.
 * showsReplacement checks afterwards whether a field's new value is the old one with exactly the
 * inserted text in one place.
 */
#include "insertion/utf16_text.h"

#include <QString>
#include <algorithm>
#include <string_view>

namespace hushscribe {

namespace {

std::u16string toUtf16(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU16String();
}

std::string toUtf8(const std::u16string& text) {
  return QString::fromStdU16String(text).toStdString();
}

// The number of equal code units counted from the front, stopped by the shorter view.
std::size_t commonPrefixLength(std::u16string_view a, std::u16string_view b) {
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                                  a.begin());
}

// The same count taken from the back, through reverse iterators.
std::size_t commonSuffixLength(std::u16string_view a, std::u16string_view b) {
  return static_cast<std::size_t>(std::mismatch(a.rbegin(), a.rend(), b.rbegin(), b.rend()).first -
                                  a.rbegin());
}

}  // namespace

std::int64_t utf16Length(const std::string& text) {
  return static_cast<std::int64_t>(toUtf16(text).size());
}

std::vector<std::u16string> utf16Scalars(const std::string& text) {
  const std::u16string units = toUtf16(text);
  std::vector<std::u16string> scalars;
  for (std::size_t i = 0; i < units.size();) {
    // A high surrogate followed by a low one is one scalar of two units. A lone surrogate, or a
    // high one at the end, becomes a one-unit entry of its own.
    const bool pair = QChar::isHighSurrogate(units[i]) && i + 1 < units.size() &&
                      QChar::isLowSurrogate(units[i + 1]);
    const std::size_t width = pair ? 2 : 1;
    scalars.push_back(units.substr(i, width));
    i += width;
  }
  return scalars;
}

std::optional<std::string> replaceRange(const std::string& value, AXRange range,
                                        const std::string& text) {
  std::u16string units = toUtf16(value);
  const auto size = static_cast<std::int64_t>(units.size());
  // The range must lie wholly inside the value. For example, with value "abc" of size 3, location
  // 2 and length 2 reach 4 > 3, so the answer is nothing.
  if (range.location < 0 || range.length < 0 || range.location + range.length > size) {
    return std::nullopt;
  }
  units.replace(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length),
                toUtf16(text));
  return toUtf8(units);
}

bool showsReplacement(const std::string& before, const std::string& after,
                      const std::string& text) {
  const std::u16string old = toUtf16(before);
  const std::u16string now = toUtf16(after);
  const std::u16string inserted = toUtf16(text);
  if (now.size() < inserted.size()) return false;
  // `now` must be a head of `old`, then `inserted`, then a tail of `old` that does not overlap
  // the head; every split point that keeps head and tail inside the common ends is a candidate.
  const std::size_t kept = now.size() - inserted.size();
  // `kept` is how many units of `old` remain beside the inserted text; a result longer than old
  // plus text cannot be a replacement.
  if (kept > old.size()) return false;
  const std::size_t prefix = commonPrefixLength(old, now);
  const std::size_t suffix = commonSuffixLength(old, now);
  // The head must not exceed the common prefix, and the tail, kept − head, must not exceed the
  // common suffix. For example, with old "ab", now "aXb" and text "X": kept 2, prefix 1, suffix 1,
  // so first = last = 1, and now at 1 is "X", which answers true.
  const std::size_t first = kept > suffix ? kept - suffix : 0;
  const std::size_t last = std::min(prefix, kept);
  for (std::size_t head = first; head <= last; ++head) {
    if (now.compare(head, inserted.size(), inserted) == 0) return true;
  }
  return false;
}

}  // namespace hushscribe
