#pragma once

#include <QtGui/qwindowdefs.h>

#include <functional>

namespace hushscribe {

// What the HUD tells the desktop's window system about its panel, and what it asks of it. Either
// may be left empty: nothing is said, and translucency is taken as shown.
struct HudWindowSystem {
  // Called with the panel's native window each time before it is shown, for what only the window
  // system can say (on X11: every workspace, no task bar entry).
  std::function<void(WId panelWindow)> preparePanel;
  // Whether the screen shows translucent windows as such (on X11: a compositing manager runs).
  // Without it the panel shows its shape alone, without the shadow around it.
  std::function<bool()> showsTranslucency;
};

}  // namespace hushscribe
