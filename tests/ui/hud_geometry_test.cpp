#include "ui/hud_geometry.h"

#include <gtest/gtest.h>

namespace hushscribe {
namespace {

// Qt's y grows downwards: "42 from the top edge" and "24 from the bottom edge" are measured from
// the visible shape, which sits `inset` inside the panel.
TEST(HudPanelFrame, KeepsTheVisibleShapeAtItsDistanceFromTheChosenEdges) {
  const QRect screen(0, 0, 1440, 900);
  struct Case {
    HUDPosition position;
    HUDStyle style;
    QRect frame;
  };
  const Case cases[] = {
      // The worked examples: 1440 - 320 - 16 - 24 = 1080, 42 - 24 = 18 (900 - 740 - 142 in a
      // frame whose y grows upwards); 720 - 76 = 644, 900 - 24 + 18 - 70 = 824.
      {HUDPosition::topRight, HUDStyle::expanded, QRect(1080, 18, 368, 142)},
      {HUDPosition::bottomCenter, HUDStyle::compact, QRect(644, 824, 152, 70)},
      {HUDPosition::topLeft, HUDStyle::compact, QRect(-2, 24, 152, 70)},
      {HUDPosition::topCenter, HUDStyle::waveform, QRect(640, 24, 160, 70)},
      {HUDPosition::bottomLeft, HUDStyle::expanded, QRect(-8, 758, 368, 142)},
      {HUDPosition::bottomRight, HUDStyle::waveform, QRect(1282, 824, 160, 70)},
  };
  for (const Case& c : cases) {
    const QRect frame = hudPanelFrame(screen, c.position, c.style);
    EXPECT_EQ(frame, c.frame) << rawValue(c.position) << " " << rawValue(c.style);
    const int inset = hudMetrics(c.style).inset;
    const QRect shape = frame.adjusted(inset, inset, -inset, -inset);
    EXPECT_EQ(shape.size(), hudMetrics(c.style).visible);
    const bool top = c.position == HUDPosition::topLeft || c.position == HUDPosition::topCenter ||
                     c.position == HUDPosition::topRight;
    EXPECT_EQ(top ? shape.top() : screen.bottom() - shape.bottom(), top ? 42 : 24);
  }
}

TEST(HudPanelFrame, FollowsAScreenAwayFromTheOriginAndGivesOffNoSize) {
  const QRect second(1920, 200, 1280, 1024);
  EXPECT_EQ(hudPanelFrame(second, HUDPosition::topLeft, HUDStyle::compact),
            QRect(1920 + 16 - 18, 200 + 42 - 18, 152, 70));
  EXPECT_EQ(hudPanelFrame(second, HUDPosition::bottomRight, HUDStyle::compact),
            QRect(1920 + 1280 - 116 - 16 - 18, 200 + 1024 - 24 + 18 - 70, 152, 70));
  EXPECT_TRUE(hudPanelFrame(second, HUDPosition::topRight, HUDStyle::off).size().isEmpty());
  // Without a screen, a zero rectangle: placed relative to the origin.
  EXPECT_EQ(hudPanelFrame(QRect(), HUDPosition::bottomCenter, HUDStyle::compact),
            QRect(-76, -24 + 18 - 70, 152, 70));
}

}  // namespace
}  // namespace hushscribe
