#pragma once

#include <memory>

#include "hotkeys/key_event_sources.h"

namespace hushscribe {

// The keys pressed anywhere on the X display named by DISPLAY (X11 sessions, and XWayland's
// windows on Wayland), whichever window has the focus, seen through XInput2 raw key events on its
// own connection and read on the main thread. The events reach their windows unchanged. Nothing
// when there is no application object, no X display or no XInput 2 on it.
std::unique_ptr<KeyEventSource> createXInputGlobalMonitor(KeyEventHandler handler);

}  // namespace hushscribe
