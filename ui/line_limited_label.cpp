/*
 * Draws text wrapped to the label's width but cut at a line limit. It asks fittedLines for the
 * lines both when a layout asks for a height and when it paints.
 */
#include "ui/line_limited_label.h"

#include <QPainter>

#include "ui/text_lines.h"

namespace hushscribe {
namespace {

// A width to lay out against before the label has one of its own.
constexpr int kNaturalWidth = 240;

}  // namespace

LineLimitedLabel::LineLimitedLabel(int maxLines, QWidget* parent)
    : QWidget(parent), maxLines_(maxLines) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag, layouts never call heightForWidth.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void LineLimitedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  setToolTip(text);
  // The height hint depends on the text, so the layout has to ask for it again.
  updateGeometry();
  update();
}

QStringList LineLimitedLabel::visibleLines() const {
  return fittedLines(text_, font(), contentsRect().width(), maxLines_);
}

int LineLimitedLabel::heightForWidth(int width) const {
  const auto lineCount = fittedLines(text_, font(), width, maxLines_).size();
  // Three lines with a line spacing of 17 give 51; empty text gives 0.
  return int(lineCount) * fontMetrics().lineSpacing();
}

QSize LineLimitedLabel::sizeHint() const { return {kNaturalWidth, heightForWidth(kNaturalWidth)}; }

QSize LineLimitedLabel::minimumSizeHint() const { return {0, fontMetrics().lineSpacing()}; }

void LineLimitedLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  // Text is drawn on baselines, so the first baseline sits one ascent below the top.
  int y = contentsRect().top() + fontMetrics().ascent();
  for (const QString& line : visibleLines()) {
    painter.drawText(contentsRect().left(), y, line);
    y += fontMetrics().lineSpacing();
  }
}

}  // namespace hushscribe
