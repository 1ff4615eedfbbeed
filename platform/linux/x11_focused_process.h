#pragma once

#include <sys/types.h>

// Xlib's own type, without its macros in every file that includes this one.
struct _XDisplay;

namespace hushscribe {

// The process whose window has the keyboard focus on the X server of `display`, as the window or
// one of its parents names it (_NET_WM_PID); 0 when no window has the focus or none names one.
pid_t focusedWindowProcess(_XDisplay* display);

}  // namespace hushscribe
