/*
 * Finds the focused application window and its process. It can also check that an application has
 * handled what was sent to it earlier, by pinging its window with _NET_WM_PING and waiting for the
 * reply. Both functions work on an Xlib display the caller owns, and the wait takes events off
 * that display's queue itself, discarding any that are not the reply.
 */
#include "platform/linux/x11_focused_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>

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
  // Xlib returns format-32 property data as an array of long, hence the read through unsigned
  // long.
  if (format == 32 && length == 1) pid = pid_t(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return pid;
}

bool takesPings(Display* display, Window window, Atom ping) {
  Atom* protocols = nullptr;
  int count = 0;
  // Only a window that lists _NET_WM_PING in WM_PROTOCOLS answers a ping; without that entry there
  // is nothing to wait for.
  if (XGetWMProtocols(display, window, &protocols, &count) == 0) return false;
  const bool takes = std::find(protocols, protocols + count, ping) != protocols + count;
  XFree(protocols);
  return takes;
}

// The serial in l[1] ties a reply to its ping, so a late answer to an earlier ping is not taken
// for this one.
bool isPong(const XEvent& event, Atom wmProtocols, Atom ping, long serial) {
  return event.type == ClientMessage && event.xclient.message_type == wmProtocols &&
         Atom(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == serial;
}

}  // namespace

// The focus may rest on a child of the application's window, and a window manager puts that
// window inside a frame of its own: the first window up the tree that names a process counts.
std::optional<ApplicationWindow> focusedApplicationWindow(Display* display) {
  Window window = None;
  int revert = 0;
  XGetInputFocus(display, &window, &revert);
  const Window root = DefaultRootWindow(display);
  const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
  while (window != None && window != PointerRoot && window != root) {
    if (const pid_t pid = windowProcess(display, window, netWmPid)) {
      return ApplicationWindow{window, pid};
    }
    Window windowRoot = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &windowRoot, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    window = parent;
  }
  return std::nullopt;
}

// The answer goes to the root window, to every client that listens for its children's changes.
bool waitForApplicationToCatchUp(Display* display, unsigned long window,
                                 std::chrono::milliseconds timeout) {
  const Atom wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  if (!takesPings(display, window, ping)) return false;
  // Counts across calls, so that each ping carries a serial of its own.
  static long serial = 0;
  ++serial;
  const Window root = DefaultRootWindow(display);
  // Without this selection on the root, the reply would never reach this connection; the mask is
  // cleared again once the wait ends.
  XSelectInput(display, root, SubstructureNotifyMask);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = wmProtocols;
  request.xclient.format = 32;
  request.xclient.data.l[0] = long(ping);
  request.xclient.data.l[1] = serial;
  request.xclient.data.l[2] = long(window);
  XSendEvent(display, window, False, NoEventMask, &request);
  XFlush(display);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool answered = false;
  while (!answered) {
    // Every queued event is removed from the queue, and those that are not the reply are dropped.
    while (!answered && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      answered = isPong(event, wmProtocols, ping, serial);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (answered || left.count() <= 0) break;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    // Sleeps until the connection has data or the time left runs out, then reads the queue again;
    // with a 200 ms timeout and no reply, the loop ends once the deadline passes.
    poll(&connection, 1, int(left.count()));
  }
  XSelectInput(display, root, NoEventMask);
  return answered;
}

}  // namespace hushscribe
