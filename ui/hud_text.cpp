/*
 * Breaks text into lines that fit a width using QTextLayout, eliding the last allowed line. It
 * also rounds text advances up to whole pixels.
 */
#include "ui/hud_text.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <cmath>

namespace hushscribe {

QStringList fittedLines(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList lines;
  if (text.isEmpty() || maxLines < 1) return lines;
  const QFontMetricsF metrics(font);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // The last allowed line takes all the remaining text, elided to the width, so an ellipsis
    // appears only when the rest does not fit. With maxLines 1 the whole text is elided.
    if (lines.size() == maxLines - 1) {
      lines << metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
      break;
    }
    // Trimming drops the space a word break leaves behind.
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

// Rounded up: a text given its rounded-down advance would be cut short by its last letter.
int wholeTextWidth(const QString& text, const QFont& font) {
  return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

}  // namespace hushscribe
