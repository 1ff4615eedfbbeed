/*
 * A top-level settings window whose view comes from a factory. present builds the view while the
 * window is hidden, and closing discards it, so the next present builds it again.
 */
#include "ui/settings_window.h"

#include <QCloseEvent>
#include <QCursor>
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
    // Centred on the available area of the screen under the mouse pointer.
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                    availableScreenArea(QCursor::pos())));
  }
  showInFront(*this);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  content_.discard();
}

}  // namespace hushscribe
