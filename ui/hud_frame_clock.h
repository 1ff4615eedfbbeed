#pragma once

#include <QObject>
#include <QTimer>
#include <QWidget>

namespace hushscribe {

// Repaints a widget on every display frame while the widget is on screen, and not at all while it
// is hidden, so an animation costs nothing when nobody sees it.
class HudFrameClock final : public QObject {
 public:
  // Watches `widget`, whose child it becomes.
  explicit HudFrameClock(QWidget& widget);

  bool isTicking() const { return timer_.isActive(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void start();

  QWidget& widget_;
  QTimer timer_;
};

}  // namespace hushscribe
