/*
 * Talks to the X server named by DISPLAY through Xlib connections of its own.
 * isWindowShownOnDisplay opens a short-lived connection and walks the window tree from the root,
 * looking for a viewable window whose _NET_WM_NAME or WM_NAME matches the title.
 * InputRecordingWindow keeps one connection for its life, maps a plain window that listens for
 * keys and buttons, and reads queued events only when receivedPresses or receivedClicks is called.
 */
#include "tests/support/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace hushscribe::testing {
namespace {

using DisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// The title in `property` (_NET_WM_NAME in UTF-8, or WM_NAME); empty when the window has none.
QString titleProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long length = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // Reads at most 1024 32-bit units, so a title longer than 4096 bytes is cut, and leaves the
  // property in place.
  if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format,
                         &length, &remaining, &data) != Success ||
      data == nullptr) {
    return {};
  }
  // Only 8-bit data is read as text, decoded as UTF-8; any other format gives an empty title.
  const QString title =
      format == 8 ? QString::fromUtf8(reinterpret_cast<const char*>(data), int(length)) : QString();
  XFree(data);
  return title;
}

bool isViewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

// Walks the whole tree: a window manager, where one runs, puts the windows inside its frames.
bool containsShownWindow(Display* display, Window parent, const QString& title, Atom netWmName) {
  Window root = None;
  Window parentOfParent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  // When XQueryTree fails, that subtree counts as holding no match.
  if (XQueryTree(display, parent, &root, &parentOfParent, &children, &count) == 0) return false;
  bool found = false;
  for (unsigned int i = 0; i < count && !found; ++i) {
    const Window child = children[i];
    const bool titled = titleProperty(display, child, netWmName) == title ||
                        titleProperty(display, child, XA_WM_NAME) == title;
    // A titled window that is not viewable still has its children searched, and the walk stops at
    // the first match.
    found = (titled && isViewable(display, child)) ||
            containsShownWindow(display, child, title, netWmName);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

bool isWindowShownOnDisplay(const QString& title) {
  // The handle runs XCloseDisplay on every return path.
  const DisplayHandle display(XOpenDisplay(nullptr), &XCloseDisplay);
  if (!display) return false;
  const Atom netWmName = XInternAtom(display.get(), "_NET_WM_NAME", False);
  return containsShownWindow(display.get(), DefaultRootWindow(display.get()), title, netWmName);
}

InputRecordingWindow::InputRecordingWindow(const QString& title, bool screenSized)
    : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) return;
  const int screen = DefaultScreen(display_);
  const auto width = unsigned(screenSized ? DisplayWidth(display_, screen) : 300);
  const auto height = unsigned(screenSized ? DisplayHeight(display_, screen) : 200);
  window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0,
                                BlackPixel(display_, screen), WhitePixel(display_, screen));
  XStoreName(display_, window_, title.toUtf8().constData());
  // Key releases are selected too, but readEvents keeps only key and button presses.
  XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | ButtonPressMask);
  XMapRaised(display_, window_);
  // Flushes without waiting, so the window may not be viewable yet; takeFocus returns false until
  // it is.
  XFlush(display_);
}

InputRecordingWindow::~InputRecordingWindow() {
  if (display_ == nullptr) return;
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

bool InputRecordingWindow::takeFocus() {
  if (display_ == nullptr || !isViewable(display_, window_)) return false;
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  // XGetInputFocus waits for the server's reply, and the server handles this connection's requests
  // in order, so the reply already reflects the focus request above.
  return hasFocus();
}

bool InputRecordingWindow::hasFocus() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus == window_;
}

bool InputRecordingWindow::covers(QPoint screenPoint) {
  int x = 0;
  int y = 0;
  Window child = None;
  XTranslateCoordinates(display_, DefaultRootWindow(display_), window_, screenPoint.x(),
                        screenPoint.y(), &x, &y, &child);
  XWindowAttributes attributes;
  XGetWindowAttributes(display_, window_, &attributes);
  // For a 300 by 200 window at (100, 50), the screen point (150, 60) becomes (50, 10), which is
  // inside; (400, 60) becomes (300, 10), which is outside.
  return x >= 0 && y >= 0 && x < attributes.width && y < attributes.height;
}

const std::vector<unsigned>& InputRecordingWindow::receivedPresses() {
  readEvents();
  return presses_;
}

const std::vector<QPoint>& InputRecordingWindow::receivedClicks() {
  readEvents();
  return clicks_;
}

void InputRecordingWindow::readEvents() {
  // XPending flushes and counts the queued events, so the loop drains the queue without blocking.
  while (display_ != nullptr && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == KeyPress) presses_.push_back(event.xkey.keycode);
    // Root coordinates, so the clicks compare directly with screen points.
    if (event.type == ButtonPress) clicks_.emplace_back(event.xbutton.x_root, event.xbutton.y_root);
  }
}

}  // namespace hushscribe::testing
