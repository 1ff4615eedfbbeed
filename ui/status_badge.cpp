#include "ui/status_badge.h"

#include <QDateTime>
#include <QPainter>
#include <algorithm>

#include "ui/system_symbols.h"

namespace hushscribe {
namespace {

constexpr double kCircleOpacity = 0.24;
// Below this diameter the spinner takes the mini size, else the small one.
constexpr int kMiniSpinnerBelow = 20;
constexpr double kMiniSpinnerSize = 10;
constexpr double kSmallSpinnerSize = 16;
// One turn of the spinner, in milliseconds.
constexpr qint64 kSpinnerTurn = 1000;

// The icon in one flat colour: its shape, filled with `color`.
QPixmap tinted(const QIcon& icon, int size, qreal pixelRatio, const QColor& color) {
  QPixmap pixmap = icon.pixmap(QSize(size, size), pixelRatio);
  QPainter painter(&pixmap);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), color);
  return pixmap;
}

}  // namespace

StatusBadge::StatusBadge(const HudStatusLook& look, int diameter, int symbolSize, QWidget* parent)
    : QWidget(parent), look_(look), diameter_(diameter), symbolSize_(symbolSize) {
  // The symbol may be wider than a small circle; it overhangs it as a glyph would.
  setFixedSize(std::max(diameter, symbolSize), std::max(diameter, symbolSize));
  if (look_.symbolName != nullptr) {
    symbol_ = systemSymbolIcon(look_.symbolName);
  } else {
    clock_ = new HudFrameClock(*this);
  }
}

void StatusBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  QColor circle = look_.circle;
  circle.setAlphaF(float(kCircleOpacity));
  painter.setPen(Qt::NoPen);
  painter.setBrush(circle);
  painter.drawEllipse(centre, diameter_ / 2.0, diameter_ / 2.0);
  if (clock_ != nullptr) {
    paintSpinner(painter);
    return;
  }
  const QPixmap symbol = tinted(symbol_, symbolSize_, devicePixelRatioF(), look_.symbol);
  const QSizeF size = symbol.deviceIndependentSize();
  painter.drawPixmap(QPointF(centre.x() - size.width() / 2, centre.y() - size.height() / 2),
                     symbol);
}

void StatusBadge::paintSpinner(QPainter& painter) const {
  const double size = diameter_ < kMiniSpinnerBelow ? kMiniSpinnerSize : kSmallSpinnerSize;
  const double lineWidth = size / 8;
  const QPointF centre = QRectF(rect()).center();
  const QRectF arc(centre.x() - size / 2 + lineWidth / 2, centre.y() - size / 2 + lineWidth / 2,
                   size - lineWidth, size - lineWidth);
  const qint64 phase = QDateTime::currentMSecsSinceEpoch() % kSpinnerTurn;
  // Qt's angles are in 16ths of a degree and turn counter-clockwise; the arc turns clockwise.
  const int start = int(-360LL * 16 * phase / kSpinnerTurn);
  QPen pen(look_.symbol, lineWidth, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawArc(arc, start, 270 * 16);
}

}  // namespace hushscribe
