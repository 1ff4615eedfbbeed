/*
 * Breaks text into at most a given number of display lines. QTextLayout lays out each
 * newline-separated paragraph at the given width, and once only one line remains, the rest of the
 * text is joined and elided into it.
 */
#include "ui/text_lines.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <cmath>

namespace hushscribe {

QStringList fittedLines(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList lines;
  if (text.isEmpty()) return lines;
  const QStringList paragraphs = text.split('\n');
  for (qsizetype p = 0; p < paragraphs.size() && lines.size() < maxLines; ++p) {
    const QString& paragraph = paragraphs[p];
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      // With one line left, this paragraph's remainder and every later paragraph are joined by
      // spaces and elided into that line; simplified collapses the extra whitespace at the joins.
      if (lines.size() == maxLines - 1) {
        QString rest = paragraph.mid(line.textStart());
        for (qsizetype q = p + 1; q < paragraphs.size(); ++q) rest += ' ' + paragraphs[q];
        lines.append(QFontMetricsF(font).elidedText(rest.simplified(), Qt::ElideRight, width));
        break;
      }
      lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
  }
  return lines;
}

// Rounded up: a text given its rounded-down advance would be cut short by its last letter.
int wholeTextWidth(const QString& text, const QFont& font) {
  return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

}  // namespace hushscribe
