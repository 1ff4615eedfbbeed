/*
 * Builds a window's view lazily into a margined vertical layout on the host and removes it again,
 * so each opening rebuilds it; two helpers find a screen's usable area and show a window in front.
 */
#include "ui/window_content.h"

#include <QGuiApplication>
#include <QScreen>

namespace hushscribe {

WindowContent::WindowContent(QWidget& host, int width, int margin, WindowContentFactory makeContent)
    : layout_(new QVBoxLayout(&host)), width_(width), makeContent_(std::move(makeContent)) {
  layout_->setContentsMargins(margin, margin, margin, margin);
}

void WindowContent::ensure() {
  if (content_) return;
  content_ = makeContent_();
  content_->setFixedWidth(width_);
  layout_->addWidget(content_);
}

void WindowContent::discard() {
  if (!content_) return;
  layout_->removeWidget(content_);
  // Deletion waits for the event loop; clearing content_ lets the next ensure() build a fresh
  // view.
  content_->deleteLater();
  content_ = nullptr;
}

QRect availableScreenArea(const QPoint& point) {
  QScreen* screen = QGuiApplication::screenAt(point);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen->availableGeometry();
}

void showInFront(QWidget& window) {
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace hushscribe
