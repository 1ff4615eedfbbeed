#pragma once

#include <functional>

#include "hotkeys/hotkey_binding.h"

namespace hushscribe {

// Watches the whole desktop for the hotkey going down and up. A monitor that cannot be installed
// does nothing; it never reports an error.
class FnHotkeyMonitor {
 public:
  virtual ~FnHotkeyMonitor() = default;

  // Replaces any earlier monitoring. The callbacks may be called on any thread and must return
  // at once.
  virtual void startMonitoring(const HotkeyBinding& binding, std::function<void()> onPress,
                               std::function<void()> onRelease) = 0;
};

}  // namespace hushscribe
