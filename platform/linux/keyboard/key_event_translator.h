#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "hotkeys/key_event.h"

namespace hushscribe {

// What happened to a key, numbered as the Linux input layer reports it.
enum class KeyTransition : std::uint8_t { released = 0, pressed = 1, repeated = 2 };

// Turns key transitions of Linux key codes into KeyEvents, keeping the modifier state the way the
// desktop does: one state for all keyboards, each side of a modifier counted on its own (releasing
// left Shift while right Shift is held keeps Shift), Caps Lock toggled by each press.
class KeyEventTranslator {
 public:
  // A modifier key's press or release gives flagsChanged with the flags after the change (Caps
  // Lock only on its press, when the lock toggles); other keys give keyDown for a press or an
  // auto-repeat and keyUp for a release. Keys without a virtual code, and repeats of modifier
  // keys, give nothing.
  std::optional<KeyEvent> translate(std::uint16_t linuxKeyCode, KeyTransition transition);

  // Takes keys as held before the first event was seen (read from the device or the X server at
  // start), without reporting them; only the modifier keys among them change the state.
  void assumeHeld(std::span<const std::uint16_t> linuxKeyCodes);
  void setCapsLock(bool on) { capsLock_ = on; }

  std::uint64_t modifierFlags() const;

 private:
  void hold(std::uint16_t linuxKeyCode);
  void release(std::uint16_t linuxKeyCode);

  // Modifier key → how many keyboards hold it down, so two keyboards holding the same key need
  // two releases.
  std::map<std::uint16_t, int> heldModifiers_;
  bool capsLock_ = false;
};

}  // namespace hushscribe
