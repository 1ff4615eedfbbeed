#include "ui/settings_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

namespace hushscribe {

SettingsWindow::SettingsWindow(WindowContentFactory makeContent)
    : QWidget(nullptr, Qt::Window),
      content_(*this, kContentWidth, kMargin, std::move(makeContent)) {
  setWindowTitle("Hushscribe Settings");
}

void SettingsWindow::present() {
  if (!isVisible()) {
    content_.ensure();
    adjustSize();
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
  }
  show();
  raise();
  activateWindow();
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  content_.discard();
}

}  // namespace hushscribe
