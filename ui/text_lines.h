#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace hushscribe {

// `text` fitted to `width` pixels in `font` on at most `maxLines` lines: broken between words
// (inside a word too long for a line), line breaks in the text starting new lines, and the last
// line allowed taking what is left, ending in an ellipsis when it does not fit. Empty text takes
// no lines.
QStringList fittedLines(const QString& text, const QFont& font, int width, int maxLines);

// The width a one-line text needs to show whole, in whole pixels.
int wholeTextWidth(const QString& text, const QFont& font);

}  // namespace hushscribe
