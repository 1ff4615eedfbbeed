#pragma once

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>

namespace hushscribe {

// Builds the view a window shows (the menu, the settings form).
using WindowContentFactory = std::function<QWidget*()>;

// The view of a window host: built when the window opens and destroyed when it closes, so each
// opening starts from the model's current state and no view state outlives its window.
class WindowContent {
 public:
  // `width` is the view's fixed width; `margin` surrounds it on all sides.
  WindowContent(QWidget& host, int width, int margin, WindowContentFactory makeContent);

  QWidget* widget() const { return content_; }
  // Builds the view unless it exists.
  void ensure();
  void discard();

 private:
  QVBoxLayout* layout_;
  int width_;
  WindowContentFactory makeContent_;
  QPointer<QWidget> content_;
};

// The usable area of the screen that holds `point`, or of the primary screen when none does.
QRect availableScreenArea(const QPoint& point);

// Shows a window, raised and active.
void showInFront(QWidget& window);

}  // namespace hushscribe
