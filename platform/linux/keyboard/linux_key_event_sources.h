#pragma once

#include "hotkeys/key_event_sources.h"

namespace hushscribe {

// The ways of watching the keyboard on the Linux desktop: the evdev keyboards for every key where
// the user may read them, XInput2 raw events for the other applications' windows and Qt's key
// events for our own.
class LinuxKeyEventSources final : public KeyEventSources {
 public:
  std::unique_ptr<KeyEventSource> createEventTap(KeyEventHandler handler) override;
  std::unique_ptr<KeyEventSource> addGlobalMonitor(KeyEventHandler handler) override;
  std::unique_ptr<KeyEventSource> addLocalMonitor(KeyEventFilter filter) override;
  std::unique_ptr<KeyEventSource> bindGlobalShortcut(const HotkeyBinding& binding,
                                                     KeyEventHandler handler) override;
  void activateApplication() override;
};

}  // namespace hushscribe
