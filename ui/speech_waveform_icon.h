#pragma once

#include <QColor>
#include <QWidget>
#include <array>

#include "ui/hud_frame_clock.h"

namespace hushscribe {

inline constexpr int kWaveformBarCount = 5;
inline constexpr std::array<double, kWaveformBarCount> kWaveformIdleHeights{6, 9, 12, 9, 6};

// The heights of the five bars for a speech level (0 to 1; above 1 counts as 1) at `seconds` on
// the clock: still at the idle heights for a level of 0.05 or less, else rising with the level and
// rippling at 10 radians a second, each bar 0.86 radians behind its left neighbour.
std::array<double, kWaveformBarCount> speechWaveformBarHeights(double level, double seconds);
// The bars' opacity: full while there is speech, dimmed while silent.
double speechWaveformBarOpacity(double level);

// A five-bar level meter of the live speech level, drawn in `color` on a capsule of the same
// colour, 28 x 18. While it shows speech the bars move with the clock on every display frame.
class SpeechWaveformIcon final : public QWidget {
  Q_OBJECT

 public:
  SpeechWaveformIcon(double level, QColor color, QWidget* parent = nullptr);

  double level() const { return level_; }
  bool isAnimating() const { return clock_ != nullptr && clock_->isTicking(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double level_;
  QColor color_;
  // Only when the bars move: a silent meter stands still.
  HudFrameClock* clock_ = nullptr;
};

}  // namespace hushscribe
