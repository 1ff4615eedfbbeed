#pragma once

#include <QString>
#include <vector>

// Xlib's own types, without its macros in every file that includes this one.
struct _XDisplay;

namespace hushscribe::testing {

// Whether a window titled `title` is mapped and viewable on the X server named by DISPLAY, in
// whatever process it lives. False when there is no X server to ask.
bool isWindowShownOnDisplay(const QString& title);

// A plain window of a client of its own on the X server named by DISPLAY, which records the keys
// the server sends it: the application a user types into while our program watches.
class KeyRecordingWindow {
 public:
  explicit KeyRecordingWindow(const QString& title);
  ~KeyRecordingWindow();
  KeyRecordingWindow(const KeyRecordingWindow&) = delete;
  KeyRecordingWindow& operator=(const KeyRecordingWindow&) = delete;

  // Asks for the keyboard focus once the window manager has shown the window; true when the
  // window has it. Call it until it holds.
  bool takeFocus();
  // The X key codes of the key presses received so far, in order.
  const std::vector<unsigned>& receivedPresses();

 private:
  _XDisplay* display_;
  unsigned long window_ = 0;
  std::vector<unsigned> presses_;
};

}  // namespace hushscribe::testing
