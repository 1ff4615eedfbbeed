#include "platform/linux/x11_focused_process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace hushscribe {
namespace {

// The process named by _NET_WM_PID on `window`, 0 where the window names none.
pid_t windowProcess(Display* display, Window window, Atom netWmPid) {
  Atom type = None;
  int format = 0;
  unsigned long length = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format,
                         &length, &remaining, &data) != Success ||
      data == nullptr) {
    return 0;
  }
  pid_t pid = 0;
  if (format == 32 && length == 1) pid = pid_t(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return pid;
}

}  // namespace

// The focus may rest on a child of the application's window, and a window manager puts that
// window inside a frame of its own: the first window up the tree that names a process counts.
pid_t focusedWindowProcess(Display* display) {
  Window window = None;
  int revert = 0;
  XGetInputFocus(display, &window, &revert);
  const Window root = DefaultRootWindow(display);
  const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
  while (window != None && window != PointerRoot && window != root) {
    if (const pid_t pid = windowProcess(display, window, netWmPid)) return pid;
    Window windowRoot = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &windowRoot, &parent, &children, &count) == 0) return 0;
    if (children != nullptr) XFree(children);
    window = parent;
  }
  return 0;
}

}  // namespace hushscribe
