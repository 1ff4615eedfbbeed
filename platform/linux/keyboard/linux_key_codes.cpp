/*
 * Maps Linux input key codes to the device-independent VirtualKey vocabulary through one constexpr
 * table that is searched in order. The four builders fill a row with a virtual code and at most
 * one extra trait: numeric pad, Caps Lock, or the modifier bit of hotkey_binding.h the key sets
 * while held. virtualKeyForLinuxKey returns a copy of the matching row's key, or nothing for a
 * code the table lacks.
 */
#include "platform/linux/keyboard/linux_key_codes.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>

#include "hotkeys/hotkey_binding.h"

namespace hushscribe {
namespace {

// One table row: the Linux KEY_* code and the virtual key it becomes.
struct LinuxKeyEntry {
  std::uint16_t linuxKeyCode;
  VirtualKey key;
};

// The builders use designated initialisers, so each field they leave out keeps its default:
// heldModifier 0 and both flags false.
constexpr LinuxKeyEntry plain(std::uint16_t linuxKeyCode, std::uint16_t code) {
  return {linuxKeyCode, {.code = code}};
}
constexpr LinuxKeyEntry keypad(std::uint16_t linuxKeyCode, std::uint16_t code) {
  return {linuxKeyCode, {.code = code, .onNumericPad = true}};
}
constexpr LinuxKeyEntry capsLock(std::uint16_t linuxKeyCode, std::uint16_t code) {
  return {linuxKeyCode, {.code = code, .isCapsLock = true}};
}
// A nonzero bit is what makes isModifier() true; both KEY_LEFTSHIFT and KEY_RIGHTSHIFT carry
// modifier::shift but keep their own codes, 56 and 60.
constexpr LinuxKeyEntry held(std::uint16_t linuxKeyCode, std::uint16_t code, std::uint64_t bit) {
  return {linuxKeyCode, {.code = code, .heldModifier = bit}};
}

// Positions, not characters: a key keeps its code whatever layout the user has active, as the
// stored bindings expect.
constexpr std::array kLinuxKeys{
    plain(KEY_A, 0),
    plain(KEY_S, 1),
    plain(KEY_D, 2),
    plain(KEY_F, 3),
    plain(KEY_H, 4),
    plain(KEY_G, 5),
    plain(KEY_Z, 6),
    plain(KEY_X, 7),
    plain(KEY_C, 8),
    plain(KEY_V, 9),
    plain(KEY_102ND, 10),
    plain(KEY_B, 11),
    plain(KEY_Q, 12),
    plain(KEY_W, 13),
    plain(KEY_E, 14),
    plain(KEY_R, 15),
    plain(KEY_Y, 16),
    plain(KEY_T, 17),
    plain(KEY_1, 18),
    plain(KEY_2, 19),
    plain(KEY_3, 20),
    plain(KEY_4, 21),
    plain(KEY_6, 22),
    plain(KEY_5, 23),
    plain(KEY_EQUAL, 24),
    plain(KEY_9, 25),
    plain(KEY_7, 26),
    plain(KEY_MINUS, 27),
    plain(KEY_8, 28),
    plain(KEY_0, 29),
    plain(KEY_RIGHTBRACE, 30),
    plain(KEY_O, 31),
    plain(KEY_U, 32),
    plain(KEY_LEFTBRACE, 33),
    plain(KEY_I, 34),
    plain(KEY_P, 35),
    plain(KEY_ENTER, 36),
    plain(KEY_L, 37),
    plain(KEY_J, 38),
    plain(KEY_APOSTROPHE, 39),
    plain(KEY_K, 40),
    plain(KEY_SEMICOLON, 41),
    plain(KEY_BACKSLASH, 42),
    plain(KEY_COMMA, 43),
    plain(KEY_SLASH, 44),
    plain(KEY_N, 45),
    plain(KEY_M, 46),
    plain(KEY_DOT, 47),
    plain(KEY_TAB, 48),
    plain(KEY_SPACE, 49),
    plain(KEY_GRAVE, 50),
    plain(KEY_BACKSPACE, 51),
    plain(KEY_ESC, 53),
    held(KEY_RIGHTMETA, 54, modifier::command),
    held(KEY_LEFTMETA, 55, modifier::command),
    held(KEY_LEFTSHIFT, 56, modifier::shift),
    capsLock(KEY_CAPSLOCK, 57),
    held(KEY_LEFTALT, 58, modifier::option),
    held(KEY_LEFTCTRL, 59, modifier::control),
    held(KEY_RIGHTSHIFT, 60, modifier::shift),
    held(KEY_RIGHTALT, 61, modifier::option),
    held(KEY_RIGHTCTRL, 62, modifier::control),
    held(KEY_FN, 63, modifier::function),
    plain(KEY_F17, 64),
    keypad(KEY_KPDOT, 65),
    keypad(KEY_KPASTERISK, 67),
    keypad(KEY_KPPLUS, 69),
    keypad(KEY_NUMLOCK, 71),
    plain(KEY_VOLUMEUP, 72),
    plain(KEY_VOLUMEDOWN, 73),
    plain(KEY_MUTE, 74),
    keypad(KEY_KPSLASH, 75),
    keypad(KEY_KPENTER, 76),
    keypad(KEY_KPMINUS, 78),
    plain(KEY_F18, 79),
    plain(KEY_F19, 80),
    keypad(KEY_KPEQUAL, 81),
    keypad(KEY_KP0, 82),
    keypad(KEY_KP1, 83),
    keypad(KEY_KP2, 84),
    keypad(KEY_KP3, 85),
    keypad(KEY_KP4, 86),
    keypad(KEY_KP5, 87),
    keypad(KEY_KP6, 88),
    keypad(KEY_KP7, 89),
    plain(KEY_F20, 90),
    keypad(KEY_KP8, 91),
    keypad(KEY_KP9, 92),
    plain(KEY_F5, 96),
    plain(KEY_F6, 97),
    plain(KEY_F7, 98),
    plain(KEY_F3, 99),
    plain(KEY_F8, 100),
    plain(KEY_F9, 101),
    plain(KEY_F11, 103),
    plain(KEY_F13, 105),
    plain(KEY_F16, 106),
    plain(KEY_F14, 107),
    plain(KEY_F10, 109),
    plain(KEY_F12, 111),
    plain(KEY_F15, 113),
    plain(KEY_INSERT, 114),
    plain(KEY_HOME, 115),
    plain(KEY_PAGEUP, 116),
    plain(KEY_DELETE, 117),
    plain(KEY_F4, 118),
    plain(KEY_END, 119),
    plain(KEY_F2, 120),
    plain(KEY_PAGEDOWN, 121),
    plain(KEY_F1, 122),
    plain(KEY_LEFT, 123),
    plain(KEY_RIGHT, 124),
    plain(KEY_DOWN, 125),
    plain(KEY_UP, 126),
};

}  // namespace

// A linear search by Linux code that stops at the first match, so the table needs no order; the
// virtual codes it yields also have gaps, such as 52 and 66, that no key produces. For example,
// KEY_KP5 gives code 87 with onNumericPad set, and KEY_LEFTSHIFT gives code 56 with
// modifier::shift.
std::optional<VirtualKey> virtualKeyForLinuxKey(std::uint16_t linuxKeyCode) {
  const auto* entry = std::ranges::find(kLinuxKeys, linuxKeyCode, &LinuxKeyEntry::linuxKeyCode);
  // A code with no row, such as KEY_F21, gives nothing rather than a default key with code 0,
  // which belongs to KEY_A.
  if (entry == kLinuxKeys.end()) return std::nullopt;
  return entry->key;
}

}  // namespace hushscribe
