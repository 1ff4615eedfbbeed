#include "ui/drop_down_window.h"

#include <QCursor>
#include <QLayout>
#include <algorithm>

namespace hushscribe {

QPoint dropDownPosition(const QRect& anchor, const QSize& size, const QRect& available) {
  const bool below = anchor.center().y() < available.center().y();
  int y = below ? anchor.bottom() + 1 : anchor.top() - size.height();
  int x = anchor.center().x() - size.width() / 2;
  x = std::clamp(x, available.left(),
                 std::max(available.left(), available.right() + 1 - size.width()));
  y = std::clamp(y, available.top(),
                 std::max(available.top(), available.bottom() + 1 - size.height()));
  return {x, y};
}

DropDownWindow::DropDownWindow(WindowContentFactory makeContent)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint),
      content_(*this, kContentWidth, 0, std::move(makeContent)) {
  setWindowTitle("Hushscribe");
  // The window takes the size the view asks for, growing and shrinking with it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void DropDownWindow::showAt(const QRect& iconGeometry) {
  content_.ensure();
  adjustSize();
  anchor_ = iconGeometry.isValid() ? iconGeometry : QRect(QCursor::pos(), QSize(1, 1));
  placeAtAnchor();
  showInFront(*this);
}

void DropDownWindow::placeAtAnchor() {
  move(dropDownPosition(anchor_, size(), availableScreenArea(anchor_.center())));
}

void DropDownWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Above a bottom panel the window grows upwards, so its edge stays at the icon.
  if (isVisible()) placeAtAnchor();
}

void DropDownWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  content_.discard();
}

}  // namespace hushscribe
