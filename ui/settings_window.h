#pragma once

#include <QWidget>

#include "ui/window_content.h"

namespace hushscribe {

// The settings window: its view is 420 points wide with a margin of 20 on every side, and the
// window opens centred on the screen. Closing it destroys the view.
class SettingsWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kContentWidth = 420;
  static constexpr int kMargin = 20;

  explicit SettingsWindow(WindowContentFactory makeContent);

  // Shows the window in front of the others, building its view when it was closed.
  void present();
  QWidget* content() const { return content_.widget(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  WindowContent content_;
};

}  // namespace hushscribe
