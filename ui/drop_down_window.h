#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "ui/window_content.h"

namespace hushscribe {

// Where a drop-down of `size` opens for a tray icon at `anchor`: below the icon when the icon is
// in the upper half of the screen area `available`, above it otherwise, centred on the icon and
// kept inside the area.
QPoint dropDownPosition(const QRect& anchor, const QSize& size, const QRect& available);

// The frameless window that drops down from the tray icon with the menu content. It closes like
// a menu when the user clicks elsewhere, and its view lives only while it is open. Its height
// follows the view as rows come and go, staying on the icon's side of the screen.
class DropDownWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kContentWidth = 310;

  explicit DropDownWindow(WindowContentFactory makeContent);

  // Opens at the tray icon's geometry or, when the tray reports none, at the mouse cursor.
  void showAt(const QRect& iconGeometry);
  QWidget* content() const { return content_.widget(); }

 protected:
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeAtAnchor();

  WindowContent content_;
  QRect anchor_;
};

}  // namespace hushscribe
