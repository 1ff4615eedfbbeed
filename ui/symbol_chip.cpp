/*
 * A caption-sized chip widget. The constructor sets the font and tints the symbol's icon in the
 * primary foreground colour. setText updates the text, tooltip and accessible name and asks for a
 * relayout. The size hints give the whole-text width and how far the chip may be squeezed, and
 * paintEvent fills the capsule, draws the icon and elides the text into the width it was given.
 */
#include "ui/symbol_chip.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/system_symbols.h"
#include "ui/text_styles.h"

namespace hushscribe {
namespace {

constexpr int kHorizontalMargin = 8;
constexpr int kVerticalMargin = 4;
constexpr int kIconSize = 12;
constexpr int kIconSpacing = 4;
constexpr double kCapsuleOpacity = 0.08;
// A chip is never cut narrower than this, so that in a crowded row the long texts give way and a
// short one ("Auto", "Fn") stays whole.
constexpr int kNarrowestCutWidth = 72;

}  // namespace

SymbolChip::SymbolChip(QString symbol, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)) {
  setFont(textStyleFont(TextStyle::caption));
  icon_ = systemSymbolIcon(symbol_, foregroundColor(palette(), ForegroundLevel::primary));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SymbolChip::setText(const QString& text) {
  // An unchanged text returns early, sparing a relayout and a repaint.
  if (text == text_) return;
  text_ = text;
  setToolTip(text);
  setAccessibleName(text);
  updateGeometry();
  update();
}

QSize SymbolChip::sizeFor(int textWidth) const {
  // The height is the taller of the icon and the font's line, plus the vertical margins; a
  // 15-pixel line gives 15 + 8 = 23.
  const int height = std::max(kIconSize, fontMetrics().height()) + 2 * kVerticalMargin;
  return {2 * kHorizontalMargin + kIconSize + kIconSpacing + textWidth, height};
}

QSize SymbolChip::sizeHint() const {
  // Whole pixels rounded up, as eliding measures fractional advances.
  return sizeFor(int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))) + 1);
}

QSize SymbolChip::minimumSizeHint() const {
  const QSize whole = sizeHint();
  // A chip whose whole width is under 72 pixels keeps that width as its minimum, so it is never
  // cut.
  return {std::min(whole.width(), kNarrowestCutWidth), whole.height()};
}

void SymbolChip::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = foregroundColor(palette(), ForegroundLevel::primary);
  fill.setAlphaF(float(fill.alphaF() * kCapsuleOpacity));
  QPainterPath capsule;
  capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  painter.fillPath(capsule, fill);

  const QRect iconRect(kHorizontalMargin, (height() - kIconSize) / 2, kIconSize, kIconSize);
  icon_.paint(&painter, iconRect);
  const int textLeft = iconRect.right() + 1 + kIconSpacing;
  // Clamped at zero, so a chip squeezed below its margins elides its text away instead of getting
  // a negative width.
  const QRect textRect(textLeft, 0, std::max(0, width() - textLeft - kHorizontalMargin), height());
  painter.setPen(foregroundColor(palette(), ForegroundLevel::primary));
  painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(text_, Qt::ElideRight, textRect.width()));
}

}  // namespace hushscribe
