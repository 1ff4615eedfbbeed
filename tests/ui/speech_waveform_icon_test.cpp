/*
 * Tests the speech waveform meter: the pure functions that give five bar heights and an opacity
 * for a speech level and a time, and the SpeechWaveformIcon widget that draws them. Height cases
 * are evaluated at moments chosen with momentWhere, so that the ripple's sine has a known value
 * for the bar under test. A level of 0.05 or below must give fixed idle heights at 0.56 opacity,
 * whatever the time. The widget must animate only while it is on screen and its level is above
 * that line.
 */
#include "ui/speech_waveform_icon.h"

#include <gtest/gtest.h>

#include <cmath>

namespace hushscribe {
namespace {

// The moment at which bar `bar`'s ripple, sin(0.86 * bar + 10 t), equals `sine`.
double momentWhere(int bar, double sine) { return (std::asin(sine) - 0.86 * bar) / 10; }

TEST(SpeechWaveformBars, RiseWithTheLevelAndRippleWithTheClock) {
  struct Case {
    double level;
    int bar;
    double sine;
    double height;
  };
  // Every case fits height = 4 + 12 × level × weight + 2 × level × (1 + sine), with level capped
  // at 1 and weights of 0.52, 0.78 and 1.0 for bars 0 to 2 and 0.58 for bar 4. For example, level
  // 0.3 on bar 1 with sine 0.5 gives 4 + 2.808 + 0.9.
  const Case cases[] = {
      {0.5, 2, 0.0, 4 + 6 + 1},       // weight 1.0
      {0.5, 0, 0.0, 4 + 3.12 + 1},    // weight 0.52
      {1.0, 2, 1.0, 4 + 12 + 4},      // taller than the icon's 18 pixels
      {1.0, 4, -1.0, 4 + 12 * 0.58},  // the ripple at its lowest adds nothing
      {7.5, 2, 1.0, 20},              // levels above 1 count as 1
      {0.3, 1, 0.5, 4 + 12 * 0.3 * 0.78 + 4 * 0.3 * 0.5 * 1.5},
  };
  for (const Case& c : cases) {
    const auto heights = speechWaveformBarHeights(c.level, momentWhere(c.bar, c.sine));
    EXPECT_NEAR(heights[size_t(c.bar)], c.height, 1e-9) << c.level << " bar " << c.bar;
    EXPECT_EQ(speechWaveformBarOpacity(c.level), 1.0);
  }
  // Two moments 0.1 apart at the same level must give different heights, so a steady voice still
  // moves the bars.
  EXPECT_NE(speechWaveformBarHeights(0.5, 0.0), speechWaveformBarHeights(0.5, 0.1))
      << "the bars stand still while the speech goes on";
}

TEST(SpeechWaveformBars, SilenceStandsStillAtTheIdleHeightsDimmed) {
  // A negative level counts as silence, and even a huge time leaves the idle heights unchanged.
  for (const double level : {0.0, 0.02, 0.05, -1.0}) {
    for (const double t : {0.0, 0.123, 1e9}) {
      EXPECT_EQ(speechWaveformBarHeights(level, t), (std::array<double, 5>{6, 9, 12, 9, 6}))
          << level;
    }
    EXPECT_EQ(speechWaveformBarOpacity(level), 0.56) << level;
  }
  // Just above 0.05 the idle heights no longer apply and opacity returns to 1.
  EXPECT_GT(speechWaveformBarHeights(0.0501, 0.0)[2], 4.0);
  EXPECT_EQ(speechWaveformBarOpacity(0.0501), 1.0);
}

TEST(SpeechWaveformIcon, TicksWithTheDisplayOnlyWhileShowingSpeechOnScreen) {
  QWidget window;
  // Each icon is 28 by 18 pixels. It starts ticking when its window is shown and stops when either
  // the window or the icon itself is hidden. The icon at 0.05 never ticks.
  auto* speaking = new SpeechWaveformIcon(0.4, Qt::red, &window);
  auto* silent = new SpeechWaveformIcon(0.05, Qt::red, &window);
  EXPECT_EQ(speaking->size(), QSize(28, 18));
  EXPECT_FALSE(speaking->isAnimating()) << "ticking before it is shown";

  window.show();
  EXPECT_TRUE(speaking->isAnimating());
  EXPECT_FALSE(silent->isAnimating()) << "a still meter needs no frames";

  window.hide();
  EXPECT_FALSE(speaking->isAnimating()) << "ticking while hidden";
  window.show();
  EXPECT_TRUE(speaking->isAnimating());
  speaking->hide();
  EXPECT_FALSE(speaking->isAnimating());
}

}  // namespace
}  // namespace hushscribe
