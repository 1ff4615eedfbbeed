#pragma once

#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QRectF>
#include <QRegion>

#include "ui/hud_appearance.h"

namespace hushscribe {

// The HUD's glass: the shape's soft shadow in the panel's margin, a translucent fill in the
// window colour standing in for a blurred material, a diagonal sheen, a thin light border and a
// highlight along the top edge. Compact and waveform are capsules, expanded a rounded rectangle.
class HudBackdrop {
 public:
  // `shape` is the visible shape inside a panel of `panelSize`.
  HudBackdrop(HUDStyle style, const QRectF& shape, QSize panelSize);

  void paint(QPainter& painter, const QPalette& palette) const;
  // The area the shape covers, in whole pixels.
  QRegion shape() const;

 private:
  HUDStyle style_;
  QRectF shape_;
  // The blurred shadow, drawn once: the view is rebuilt often but its shape never changes.
  QImage shadow_;
};

}  // namespace hushscribe
