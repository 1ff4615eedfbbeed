#pragma once

#include <QtGui/qwindowdefs.h>

namespace hushscribe {

// Marks the HUD's panel, a window not yet shown, as one that belongs on every workspace, above
// other windows and out of task bars and pagers. The panel bypasses the window manager, so this is
// for whoever else reads the window (pagers, compositors, screen readers of window lists) and for
// window managers that handle it anyway. Does nothing under another Qt platform (Wayland,
// offscreen): there the window's flags are all that can be said.
void prepareX11Panel(WId panelWindow);

}  // namespace hushscribe
