#pragma once

#include <cstdint>

namespace hushscribe {

// The kinds of keyboard event the hotkey code reads, numbered as the key codes and modifier bits
// are: in the one device-independent vocabulary every event source translates into.
enum class KeyEventType : std::uint8_t { other = 0, keyDown = 10, keyUp = 11, flagsChanged = 12 };

// One key going down or up, or a modifier key changing the modifier state. `keyCode` is the
// virtual key code (0 = A, 49 = Space, 53 = Escape, 63 = Fn …); `modifierFlags` holds the
// modifier bits of hotkey_binding.h (and Caps Lock 0x10000) as they are after the event.
struct KeyEvent {
  KeyEventType type = KeyEventType::other;
  std::uint16_t keyCode = 0;
  std::uint64_t modifierFlags = 0;

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

}  // namespace hushscribe
