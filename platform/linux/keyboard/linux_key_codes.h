#pragma once

#include <cstdint>
#include <optional>

namespace hushscribe {

// Modifier-state bits outside the hotkey mask: they travel with events but never decide a match.
inline constexpr std::uint64_t capsLockFlag = 0x10000;
inline constexpr std::uint64_t numericPadFlag = 0x200000;

// What a key of the Linux input layer is in the device-independent key vocabulary.
struct VirtualKey {
  std::uint16_t code = 0;
  // The modifier bit of hotkey_binding.h the key sets while it is held; 0 for other keys.
  std::uint64_t heldModifier = 0;
  // Caps Lock is a modifier key too, but it toggles a lock instead of acting while held.
  bool isCapsLock = false;
  bool onNumericPad = false;

  bool isModifier() const { return heldModifier != 0 || isCapsLock; }
};

// The virtual key of a Linux input key code (KEY_* of <linux/input-event-codes.h>; X key codes
// are these plus 8), or nothing for a key the vocabulary has no code for.
std::optional<VirtualKey> virtualKeyForLinuxKey(std::uint16_t linuxKeyCode);

}  // namespace hushscribe
