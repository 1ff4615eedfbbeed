#include "ui/hud_panel.h"

namespace hushscribe {

// On X11 the window manager is bypassed: a managed window sits in a frame of the manager's, which
// would catch the clicks the panel lets through, and might take the focus. Unmanaged, the panel
// shows on every workspace, over full-screen windows too, and never in a task list.
HudPanel::HudPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                           Qt::NoDropShadowWindowHint | Qt::X11BypassWindowManagerHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setWindowTitle("Hushscribe");
}

void HudPanel::setContent(std::unique_ptr<StatusHUDView> view) {
  delete content_;
  content_ = view.release();
  content_->setParent(this);
  placeContent();
  content_->show();
}

void HudPanel::setShapeOnly(bool shapeOnly) {
  shapeOnly_ = shapeOnly;
  placeContent();
}

void HudPanel::resizeEvent(QResizeEvent*) { placeContent(); }

// A view of the previous style stays centred in a panel already resized for the next one.
void HudPanel::placeContent() {
  if (content_ == nullptr) return;
  content_->move((width() - content_->width()) / 2, (height() - content_->height()) / 2);
  if (shapeOnly_) {
    setMask(content_->shape().translated(content_->pos()));
  } else {
    clearMask();
  }
}

}  // namespace hushscribe
