/*
 * Places the HUD panel on a screen. Each style maps to a visible size plus a shadow inset, and the
 * panel rectangle is shifted by that inset so that the visible shape, not the panel, keeps the
 * margins.
 */
#include "ui/hud_geometry.h"

#include <cmath>

namespace hushscribe {
namespace {

constexpr int kSideMargin = 16;
constexpr int kTopMargin = 42;
constexpr int kBottomMargin = 24;

bool isLeft(HUDPosition position) {
  return position == HUDPosition::topLeft || position == HUDPosition::bottomLeft;
}

bool isRight(HUDPosition position) {
  return position == HUDPosition::topRight || position == HUDPosition::bottomRight;
}

bool isTop(HUDPosition position) {
  return position == HUDPosition::topLeft || position == HUDPosition::topCenter ||
         position == HUDPosition::topRight;
}

}  // namespace

HudMetrics hudMetrics(HUDStyle style) {
  switch (style) {
    case HUDStyle::off:
      // Off has an empty size and no inset.
      return {};
    case HUDStyle::compact:
      return {QSize(116, 34), 18};
    case HUDStyle::waveform:
      return {QSize(124, 34), 18};
    case HUDStyle::expanded:
      return {QSize(320, 94), 24};
  }
  return {};
}

QRect hudPanelFrame(const QRect& screen, HUDPosition position, HUDStyle style) {
  const HudMetrics metrics = hudMetrics(style);
  const QSize panel = metrics.panel();
  int x = 0;
  if (isLeft(position)) {
    x = screen.x() + kSideMargin - metrics.inset;
  } else if (isRight(position)) {
    // Compact on a 1920-wide screen at x 0 gives 1920 − 116 − 16 − 18 = 1770, so the shape ends at
    // 1770 + 18 + 116 = 1904, which is 16 from the edge.
    x = screen.x() + screen.width() - metrics.visible.width() - kSideMargin - metrics.inset;
  } else {
    // Half pixels of an odd screen or panel width round towards the right, as a centre would.
    x = int(std::lround(screen.x() + 0.5 * screen.width() - 0.5 * panel.width()));
  }
  const int y = isTop(position)
                    ? screen.y() + kTopMargin - metrics.inset
                    : screen.y() + screen.height() - kBottomMargin + metrics.inset - panel.height();
  return {QPoint(x, y), panel};
}

}  // namespace hushscribe
