#pragma once

#include <QRect>
#include <QSize>

#include "ui/hud_appearance.h"

namespace hushscribe {

// The sizes of one HUD style, in device-independent pixels: the visible shape, and the panel that
// holds it with a margin of `inset` on every side for the shape's shadow.
struct HudMetrics {
  QSize visible;
  int inset = 0;

  QSize panel() const { return visible + QSize(2 * inset, 2 * inset); }
};

HudMetrics hudMetrics(HUDStyle style);

// Where the panel of `style` goes on a screen whose geometry is `screen` (Qt's coordinates, y
// growing downwards): the visible shape keeps 16 pixels from the left or right edge and 42 from
// the top or 24 from the bottom edge; the centre positions centre the panel.
QRect hudPanelFrame(const QRect& screen, HUDPosition position, HUDStyle style);

}  // namespace hushscribe
