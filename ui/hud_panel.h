#pragma once

#include <QWidget>
#include <memory>

#include "ui/status_hud_view.h"

namespace hushscribe {

// The HUD's window: borderless, transparent, always on top, never taking the focus and letting
// every click through to the window below. It holds one StatusHUDView at a time, centred, and
// shows through it only what the view draws.
class HudPanel final : public QWidget {
  Q_OBJECT

 public:
  HudPanel();

  // Replaces the content; the previous view is destroyed.
  void setContent(std::unique_ptr<StatusHUDView> view);
  StatusHUDView* content() const { return content_; }
  // Shows only the content's shape, for a screen that shows no translucency: there the shadow's
  // margin would cover what lies below.
  void setShapeOnly(bool shapeOnly);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeContent();

  StatusHUDView* content_ = nullptr;
  bool shapeOnly_ = false;
};

}  // namespace hushscribe
