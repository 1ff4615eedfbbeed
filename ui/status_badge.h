#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>

#include "ui/hud_frame_clock.h"
#include "ui/hud_palette.h"

namespace hushscribe {

// The status badge of the compact and expanded HUD: a circle of `diameter` in the status's circle
// colour at 24 %, with the status's symbol at `symbolSize` in the symbol colour on it, or, for
// working, a spinning arc in that colour.
class StatusBadge final : public QWidget {
  Q_OBJECT

 public:
  StatusBadge(const HudStatusLook& look, int diameter, int symbolSize, QWidget* parent = nullptr);

  bool isSpinning() const { return clock_ != nullptr && clock_->isTicking(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void paintSpinner(QPainter& painter) const;

  HudStatusLook look_;
  int diameter_;
  int symbolSize_;
  QIcon symbol_;
  HudFrameClock* clock_ = nullptr;
};

}  // namespace hushscribe
