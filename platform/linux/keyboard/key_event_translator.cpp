/*
 * Keeps one modifier state for all keyboards, a count per held modifier key plus a Caps Lock
 * toggle, and builds each event's flags from that state at the moment of translation.
 */
#include "platform/linux/keyboard/key_event_translator.h"

#include "platform/linux/keyboard/linux_key_codes.h"

namespace hushscribe {

std::optional<KeyEvent> KeyEventTranslator::translate(std::uint16_t linuxKeyCode,
                                                      KeyTransition transition) {
  const auto key = virtualKeyForLinuxKey(linuxKeyCode);
  if (!key) return std::nullopt;

  // The state changes before the event is built, so flagsChanged carries the flags after the
  // change.
  if (key->isModifier()) {
    if (transition == KeyTransition::repeated) return std::nullopt;
    if (key->isCapsLock) {
      if (transition == KeyTransition::released) return std::nullopt;
      // Only presses reach this line, so two presses turn the lock on and then off.
      capsLock_ = !capsLock_;
    } else if (transition == KeyTransition::pressed) {
      hold(linuxKeyCode);
    } else {
      release(linuxKeyCode);
    }
    return KeyEvent{KeyEventType::flagsChanged, key->code, modifierFlags()};
  }

  const auto type =
      transition == KeyTransition::released ? KeyEventType::keyUp : KeyEventType::keyDown;
  // The numeric-pad bit goes only on that key's own event and is never kept in the state.
  const std::uint64_t flags = modifierFlags() | (key->onNumericPad ? numericPadFlag : 0);
  return KeyEvent{type, key->code, flags};
}

void KeyEventTranslator::assumeHeld(std::span<const std::uint16_t> linuxKeyCodes) {
  for (const auto linuxKeyCode : linuxKeyCodes) {
    const auto key = virtualKeyForLinuxKey(linuxKeyCode);
    // Only keys that add a held modifier bit are counted; other held keys leave the state alone.
    if (key && key->heldModifier != 0) hold(linuxKeyCode);
  }
}

std::uint64_t KeyEventTranslator::modifierFlags() const {
  std::uint64_t flags = capsLock_ ? capsLockFlag : 0;
  for (const auto& [linuxKeyCode, holders] : heldModifiers_) {
    // Bits are ORed, so left and right Shift held together still give one Shift bit.
    flags |= virtualKeyForLinuxKey(linuxKeyCode)->heldModifier;
  }
  return flags;
}

void KeyEventTranslator::hold(std::uint16_t linuxKeyCode) { ++heldModifiers_[linuxKeyCode]; }

void KeyEventTranslator::release(std::uint16_t linuxKeyCode) {
  const auto held = heldModifiers_.find(linuxKeyCode);
  if (held == heldModifiers_.end()) return;
  // Erasing at zero keeps a key no keyboard holds out of modifierFlags; releasing a key never held
  // changes nothing.
  if (--held->second == 0) heldModifiers_.erase(held);
}

}  // namespace hushscribe
