#pragma once

#include <string>
#include <vector>

#include "hotkeys/hotkey_binding.h"

namespace hushscribe {

// What the hotkey monitor is watching right now, for the log and the settings window.
struct HotkeyWatch {
  // The descriptions of the installed key event sources: "evdev keyboards (2)", "XInput2" …
  std::vector<std::string> sources;
  // Whether any of them sees the Fn key.
  bool seesFnKey = false;
  // The binding whose presses count: the selected one, or Control + Option + Space while Fn is
  // selected and cannot be seen.
  HotkeyBinding effectiveBinding = HotkeyBinding::defaultBinding();
  bool fnFallback = false;

  friend bool operator==(const HotkeyWatch&, const HotkeyWatch&) = default;

  // One or two sentences: why Fn is not watched (when it is not), then what is watched through
  // which sources.
  std::vector<std::string> explanation() const;
};

}  // namespace hushscribe
