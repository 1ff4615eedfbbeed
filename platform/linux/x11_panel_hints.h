#pragma once

#include "ui/hud_window_system.h"

namespace hushscribe {

// The HUD's panel on an X11 screen. Before each showing the panel's window is marked as one that
// belongs on every workspace, above other windows and out of task bars and pagers: the panel
// bypasses the window manager, so this is for whoever else reads the window (pagers, compositors)
// and for window managers that handle it anyway. Translucency shows while a compositing manager
// runs. Under another Qt platform (Wayland, offscreen) nothing is said and translucency is taken
// as shown: there the window's flags are all that can be said.
HudWindowSystem x11HudWindowSystem();

}  // namespace hushscribe
