#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace hushscribe {

// `text` fitted to `width` pixels on at most `maxLines` lines: broken between words (inside a word
// too long for a line), the last line ending in an ellipsis when the text goes on. Empty text
// takes no lines.
QStringList fittedLines(const QString& text, const QFont& font, int width, int maxLines);

// The width a one-line text needs to show whole, in whole pixels.
int wholeTextWidth(const QString& text, const QFont& font);

}  // namespace hushscribe
