#include "ui/activity_spinner.h"

#include <QPainter>

#include "ui/text_styles.h"

namespace hushscribe {
namespace {

constexpr int kDiameter = 16;
constexpr int kFrameInterval = 40;  // milliseconds: 25 frames a second look smooth at this size
constexpr int kStepDegrees = 18;    // one turn in 0.8 s
constexpr int kArcDegrees = 270;

}  // namespace

ActivitySpinner::ActivitySpinner(QWidget* parent) : QWidget(parent) {
  setFixedSize(kDiameter, kDiameter);
  setAccessibleName("In progress");
  timer_.setInterval(kFrameInterval);
  connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + kStepDegrees) % 360;
    update();
  });
}

QSize ActivitySpinner::sizeHint() const { return {kDiameter, kDiameter}; }

void ActivitySpinner::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal penWidth = 2.0;
  painter.setPen(QPen(foregroundColor(palette(), ForegroundLevel::secondary), penWidth,
                      Qt::SolidLine, Qt::RoundCap));
  const QRectF circle = QRectF(rect()).adjusted(penWidth, penWidth, -penWidth, -penWidth);
  // Qt counts sixteenths of a degree, anticlockwise; the arc turns clockwise.
  painter.drawArc(circle, -angle_ * 16, kArcDegrees * 16);
}

void ActivitySpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start();
}

void ActivitySpinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

}  // namespace hushscribe
