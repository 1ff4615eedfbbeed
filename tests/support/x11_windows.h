#pragma once

#include <QPoint>
#include <QString>
#include <vector>

// Xlib's own types, without its macros in every file that includes this one.
struct _XDisplay;

namespace hushscribe::testing {

// Whether a window titled `title` is mapped and viewable on the X server named by DISPLAY, in
// whatever process it lives. False when there is no X server to ask.
bool isWindowShownOnDisplay(const QString& title);

// A plain window of a client of its own on the X server named by DISPLAY, which records the keys
// the server sends it and where it is clicked: the application a user types into, or works in
// while our HUD floats over it. `screenSized` makes it as large as the screen.
class InputRecordingWindow {
 public:
  explicit InputRecordingWindow(const QString& title, bool screenSized = false);
  ~InputRecordingWindow();
  InputRecordingWindow(const InputRecordingWindow&) = delete;
  InputRecordingWindow& operator=(const InputRecordingWindow&) = delete;

  bool opened() const { return display_ != nullptr; }
  unsigned long window() const { return window_; }
  // Asks for the keyboard focus once the window manager has shown the window; true when the
  // window has it. Call it until it holds.
  bool takeFocus();
  bool hasFocus();
  // Whether the screen point lies inside this window.
  bool covers(QPoint screenPoint);
  // The X key codes of the key presses received so far, in order.
  const std::vector<unsigned>& receivedPresses();
  // The screen points of the button presses received so far, in order.
  const std::vector<QPoint>& receivedClicks();

 private:
  void readEvents();

  _XDisplay* display_;
  unsigned long window_ = 0;
  std::vector<unsigned> presses_;
  std::vector<QPoint> clicks_;
};

}  // namespace hushscribe::testing
