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
  if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format,
                         &length, &remaining, &data) != Success ||
      data == nullptr) {
    return {};
  }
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
  if (XQueryTree(display, parent, &root, &parentOfParent, &children, &count) == 0) return false;
  bool found = false;
  for (unsigned int i = 0; i < count && !found; ++i) {
    const Window child = children[i];
    const bool titled = titleProperty(display, child, netWmName) == title ||
                        titleProperty(display, child, XA_WM_NAME) == title;
    found = (titled && isViewable(display, child)) ||
            containsShownWindow(display, child, title, netWmName);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

bool isWindowShownOnDisplay(const QString& title) {
  const DisplayHandle display(XOpenDisplay(nullptr), &XCloseDisplay);
  if (!display) return false;
  const Atom netWmName = XInternAtom(display.get(), "_NET_WM_NAME", False);
  return containsShownWindow(display.get(), DefaultRootWindow(display.get()), title, netWmName);
}

KeyRecordingWindow::KeyRecordingWindow(const QString& title) : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) return;
  const int screen = DefaultScreen(display_);
  window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 300, 200, 0,
                                BlackPixel(display_, screen), WhitePixel(display_, screen));
  XStoreName(display_, window_, title.toUtf8().constData());
  XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask);
  XMapRaised(display_, window_);
  XFlush(display_);
}

KeyRecordingWindow::~KeyRecordingWindow() {
  if (display_ == nullptr) return;
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

bool KeyRecordingWindow::takeFocus() {
  if (display_ == nullptr || !isViewable(display_, window_)) return false;
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus == window_;
}

const std::vector<unsigned>& KeyRecordingWindow::receivedPresses() {
  while (display_ != nullptr && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == KeyPress) presses_.push_back(event.xkey.keycode);
  }
  return presses_;
}

}  // namespace hushscribe::testing
