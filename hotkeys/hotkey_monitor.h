#pragma once

#include <functional>

#include "hotkeys/hotkey_binding.h"
#include "hotkeys/hotkey_watch.h"

namespace hushscribe {

// Watches the whole desktop for the hotkey going down and up. A monitor that cannot be installed
// does nothing; it never reports an error.
class HotkeyMonitor {
 public:
  virtual ~HotkeyMonitor() = default;

  // Replaces any earlier monitoring. The callbacks are called on the main thread and must return
  // at once.
  virtual void startMonitoring(const HotkeyBinding& binding, std::function<void()> onPress,
                               std::function<void()> onRelease) = 0;

  // What is live since the last start: the sources and the binding whose presses count.
  virtual HotkeyWatch currentWatch() const = 0;
};

}  // namespace hushscribe
