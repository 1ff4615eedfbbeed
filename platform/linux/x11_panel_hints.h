#pragma once

#include <QtGui/qwindowdefs.h>

namespace hushscribe {

// Asks the X11 window manager to keep the HUD's panel, a window not yet shown, on every workspace,
// above other windows and out of task bars and pagers. Does nothing under another Qt platform
// (Wayland, offscreen): there the window's flags are all that can be said.
void prepareX11Panel(WId panelWindow);

}  // namespace hushscribe
