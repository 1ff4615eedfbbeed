#include "platform/linux/x11_panel_hints.h"

#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <string>
#include <vector>

// After Qt: Xlib's macros would clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace hushscribe {
namespace {

// _NET_WM_DESKTOP's value for "on all desktops".
constexpr unsigned long kAllDesktops = 0xFFFFFFFF;

constexpr std::array kPanelStates = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY",
                                     "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"};

// The atoms already in the window's _NET_WM_STATE: Qt writes its own there before mapping and
// keeps what it finds.
std::vector<Atom> currentStates(Display* display, Window window, Atom netWmState) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> states;
  if (XGetWindowProperty(display, window, netWmState, 0, 64, False, XA_ATOM, &type, &format, &count,
                         &remaining, &data) == Success &&
      data != nullptr) {
    if (type == XA_ATOM && format == 32) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      states.assign(atoms, atoms + count);
    }
    XFree(data);
  }
  return states;
}

// The connection of this application to the X server; none under another Qt platform.
Display* x11Display() {
  if (QGuiApplication::platformName() != "xcb") return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->display() : nullptr;
}

void prepareX11Panel(WId panelWindow) {
  Display* display = x11Display();
  if (display == nullptr) return;
  const auto window = Window(panelWindow);

  const unsigned long desktop = kAllDesktops;
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&desktop), 1);

  const Atom netWmState = XInternAtom(display, "_NET_WM_STATE", False);
  std::vector<Atom> states = currentStates(display, window, netWmState);
  for (const char* name : kPanelStates) {
    const Atom state = XInternAtom(display, name, False);
    if (std::find(states.begin(), states.end(), state) == states.end()) states.push_back(state);
  }
  XChangeProperty(display, window, netWmState, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states.data()), int(states.size()));
  XFlush(display);
}

// A compositing manager owns the _NET_WM_CM_Sn selection of the screen it composites.
bool x11ShowsTranslucency() {
  Display* display = x11Display();
  if (display == nullptr) return true;
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

}  // namespace

HudWindowSystem x11HudWindowSystem() { return {prepareX11Panel, x11ShowsTranslucency}; }

}  // namespace hushscribe
