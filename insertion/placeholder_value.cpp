/*
 * Decides whether a field's value is only a prompt. It strips the value, the built-in chat prompts
 * and the element's own "AXPlaceholderValue" of invisible characters and outer white space, then
 * compares them.
 */
#include "insertion/placeholder_value.h"

#include <QList>
#include <QString>
#include <optional>
#include <vector>

#include "insertion/ax_attributes.h"

namespace hushscribe {

namespace {

// Control characters, the zero-width space, non-joiner and joiner, and U+FEFF show nothing, so
// they must not stop a prompt from matching.
bool isInvisible(char32_t scalar) {
  return QChar::category(scalar) == QChar::Other_Control || scalar == U'\u200B' ||
         scalar == U'\u200C' || scalar == U'\u200D' || scalar == U'\uFEFF';
}

// Without invisible characters and without white space or line breaks at either end.
QString normalised(std::string_view text) {
  QString visible;
  for (const char32_t scalar :
       QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4()) {
    if (!isInvisible(scalar)) visible.append(QString::fromUcs4(&scalar, 1));
  }
  return visible.trimmed();
}

}  // namespace

bool isPlaceholderValue(const std::string& value, const AXElement& element) {
  const QString shown = normalised(value);
  // A value that shows nothing, such as an empty or all-space field, is never taken for a prompt.
  if (shown.isEmpty()) return false;
  std::vector<std::string> candidates(replaceEntireValuePlaceholders.begin(),
                                      replaceEntireValuePlaceholders.end());
  if (const auto own = readString(element, placeholderValueAttribute)) candidates.push_back(*own);
  for (const std::string& candidate : candidates) {
    const QString prompt = normalised(candidate);
    // A candidate that cleans down to nothing would match every value as a beginning, so it is
    // skipped.
    if (prompt.isEmpty()) continue;
    // Whole equality ignores case, but the beginning test uses Qt's default case-sensitive
    // comparison. For example, "reply" equals "Reply", and "Reply to Claude…" begins with "Reply",
    // but "reply to x" matches neither.
    if (shown.compare(prompt, Qt::CaseInsensitive) == 0 || shown.startsWith(prompt)) return true;
  }
  return false;
}

}  // namespace hushscribe
