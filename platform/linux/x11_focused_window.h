#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

// Xlib's own type, without its macros in every file that includes this one.
struct _XDisplay;

namespace hushscribe {

// An application's top-level window and the process it names (_NET_WM_PID).
struct ApplicationWindow {
  unsigned long window = 0;
  pid_t pid = 0;
};

// The application window that has the keyboard focus on the X server of `display`, or holds the
// window that has it; nothing when no window has the focus or none up the tree names a process.
std::optional<ApplicationWindow> focusedApplicationWindow(_XDisplay* display);

// Asks the window's application for a sign of life (_NET_WM_PING) and waits up to `timeout` for
// the answer. The application answers in turn with the events sent to it before, so once it has,
// it has read every key and keyboard mapping change sent so far. False when the window does not
// take part or the answer does not come in time.
bool waitForApplicationToCatchUp(_XDisplay* display, unsigned long window,
                                 std::chrono::milliseconds timeout);

}  // namespace hushscribe
