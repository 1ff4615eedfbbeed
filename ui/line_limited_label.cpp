#include "ui/line_limited_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace hushscribe {
namespace {

// A width to lay out against before the label has one of its own.
constexpr int kNaturalWidth = 240;

}  // namespace

QStringList wrapToLines(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList lines;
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
      if (lines.size() == maxLines - 1) {
        // The last line allowed takes everything that is left, joined, and is cut when it does
        // not fit.
        QString rest = paragraph.mid(line.textStart());
        for (qsizetype q = p + 1; q < paragraphs.size(); ++q) rest += ' ' + paragraphs[q];
        lines.append(QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width));
        break;
      }
      lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
  }
  return lines;
}

LineLimitedLabel::LineLimitedLabel(int maxLines, QWidget* parent)
    : QWidget(parent), maxLines_(maxLines) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void LineLimitedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  setToolTip(text);
  updateGeometry();
  update();
}

QStringList LineLimitedLabel::visibleLines() const {
  return wrapToLines(text_, font(), contentsRect().width(), maxLines_);
}

int LineLimitedLabel::heightForWidth(int width) const {
  const auto lineCount = wrapToLines(text_, font(), width, maxLines_).size();
  return int(lineCount) * fontMetrics().lineSpacing();
}

QSize LineLimitedLabel::sizeHint() const { return {kNaturalWidth, heightForWidth(kNaturalWidth)}; }

QSize LineLimitedLabel::minimumSizeHint() const { return {0, fontMetrics().lineSpacing()}; }

void LineLimitedLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  int y = contentsRect().top() + fontMetrics().ascent();
  for (const QString& line : visibleLines()) {
    painter.drawText(contentsRect().left(), y, line);
    y += fontMetrics().lineSpacing();
  }
}

}  // namespace hushscribe
