/*
 * Repaints a widget on a precise timer set to its screen's refresh interval. The timer starts on
 * the Show events it filters off the widget and stops on Hide events.
 */
#include "ui/hud_frame_clock.h"

#include <QEvent>
#include <QScreen>
#include <cmath>

namespace hushscribe {
namespace {

constexpr double kFallbackRefreshRate = 60.0;

}  // namespace

HudFrameClock::HudFrameClock(QWidget& widget) : QObject(&widget), widget_(widget) {
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, &widget_, qOverload<>(&QWidget::update));
  widget_.installEventFilter(this);
  // A widget that is already visible sends no further Show event, so the clock has to start here.
  if (widget_.isVisible()) start();
}

bool HudFrameClock::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &widget_) {
    if (event->type() == QEvent::Show) start();
    if (event->type() == QEvent::Hide) timer_.stop();
  }
  return false;
}

void HudFrameClock::start() {
  const QScreen* screen = widget_.screen();
  const double rate =
      screen != nullptr && screen->refreshRate() > 1 ? screen->refreshRate() : kFallbackRefreshRate;
  // At 60 Hz the interval is lround(16.67) = 17 ms. With no screen, or a rate of 1 or less, the
  // rate falls back to 60.
  timer_.start(int(std::lround(1000.0 / rate)));
}

}  // namespace hushscribe
