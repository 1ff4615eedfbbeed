/*
 * Short constructors for KeyEvent values used in recorder tests, plus two flag bits that are not
 * modifiers, for checking that recording drops them.
 */
#pragma once

#include <cstdint>

#include "hotkeys/hotkey_binding.h"
#include "hotkeys/key_event.h"

namespace hushscribe::testing {

inline constexpr std::uint64_t kCapsLock = 0x10000;
inline constexpr std::uint64_t kNumericPad = 0x200000;

inline KeyEvent keyDown(std::uint16_t keyCode, std::uint64_t flags = 0) {
  return {KeyEventType::keyDown, keyCode, flags};
}
inline KeyEvent keyUp(std::uint16_t keyCode, std::uint64_t flags = 0) {
  return {KeyEventType::keyUp, keyCode, flags};
}
inline KeyEvent flagsChanged(std::uint16_t keyCode, std::uint64_t flags) {
  return {KeyEventType::flagsChanged, keyCode, flags};
}

}  // namespace hushscribe::testing
