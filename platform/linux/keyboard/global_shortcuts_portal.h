#pragma once

#include <memory>

#include "hotkeys/hotkey_binding.h"
#include "hotkeys/key_event_sources.h"

namespace hushscribe {

// The key combination `binding` bound as a global shortcut through the desktop portal of a
// Wayland session (org.freedesktop.portal.GlobalShortcuts on the session bus): a key-down of the
// binding's key and modifiers when the desktop says the shortcut was pressed, a key-up when it
// was released. Binding may show the desktop's own dialog, in which the user confirms or changes
// the combination; nothing waits for it. Nothing when the session bus offers no such portal or
// the binding is the Fn key. A portal that refuses leaves a source that never delivers.
std::unique_ptr<KeyEventSource> createPortalShortcut(const HotkeyBinding& binding,
                                                     KeyEventHandler handler);

}  // namespace hushscribe
