/*
 * Checks `virtualKeyForLinuxKey` against a table written out by hand that maps Linux input codes
 * to virtual key codes. The first test walks the table and checks each row's virtual code, held
 * modifier, Caps Lock and keypad marks, and whether the key counts as a modifier. The second tries
 * every other 16-bit code and expects no key. The third checks that `keyName` gives printed keys
 * the name of their legend. The row's role is the single source the tests use to derive every
 * expected flag.
 */
#include "platform/linux/keyboard/linux_key_codes.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>

#include "hotkeys/hotkey_binding.h"
#include "hotkeys/key_names.h"

namespace hushscribe {
namespace {

// The order matters: the modifier check compares `role >= Role::capsLock`, so capsLock through fn
// must stay last, with plain and keypad ahead of them.
enum class Role { plain, keypad, capsLock, shift, control, option, command, fn };

// One table entry; a row without a role is a plain key with no flags at all.
struct Row {
  std::uint16_t linuxKeyCode;
  std::uint16_t virtualKeyCode;
  Role role = Role::plain;
};

// The key table as the bindings number it, written out again from the Linux key names.
const Row kExpected[] = {
    {KEY_A, 0},
    {KEY_S, 1},
    {KEY_D, 2},
    {KEY_F, 3},
    {KEY_H, 4},
    {KEY_G, 5},
    {KEY_Z, 6},
    {KEY_X, 7},
    {KEY_C, 8},
    {KEY_V, 9},
    {KEY_102ND, 10},
    {KEY_B, 11},
    {KEY_Q, 12},
    {KEY_W, 13},
    {KEY_E, 14},
    {KEY_R, 15},
    {KEY_Y, 16},
    {KEY_T, 17},
    {KEY_1, 18},
    {KEY_2, 19},
    {KEY_3, 20},
    {KEY_4, 21},
    {KEY_6, 22},
    {KEY_5, 23},
    {KEY_EQUAL, 24},
    {KEY_9, 25},
    {KEY_7, 26},
    {KEY_MINUS, 27},
    {KEY_8, 28},
    {KEY_0, 29},
    {KEY_RIGHTBRACE, 30},
    {KEY_O, 31},
    {KEY_U, 32},
    {KEY_LEFTBRACE, 33},
    {KEY_I, 34},
    {KEY_P, 35},
    {KEY_ENTER, 36},
    {KEY_L, 37},
    {KEY_J, 38},
    {KEY_APOSTROPHE, 39},
    {KEY_K, 40},
    {KEY_SEMICOLON, 41},
    {KEY_BACKSLASH, 42},
    {KEY_COMMA, 43},
    {KEY_SLASH, 44},
    {KEY_N, 45},
    {KEY_M, 46},
    {KEY_DOT, 47},
    {KEY_TAB, 48},
    {KEY_SPACE, 49},
    {KEY_GRAVE, 50},
    {KEY_BACKSPACE, 51},
    {KEY_ESC, 53},
    {KEY_RIGHTMETA, 54, Role::command},
    {KEY_LEFTMETA, 55, Role::command},
    {KEY_LEFTSHIFT, 56, Role::shift},
    {KEY_CAPSLOCK, 57, Role::capsLock},
    {KEY_LEFTALT, 58, Role::option},
    {KEY_LEFTCTRL, 59, Role::control},
    {KEY_RIGHTSHIFT, 60, Role::shift},
    {KEY_RIGHTALT, 61, Role::option},
    {KEY_RIGHTCTRL, 62, Role::control},
    {KEY_FN, 63, Role::fn},
    {KEY_F17, 64},
    {KEY_KPDOT, 65, Role::keypad},
    {KEY_KPASTERISK, 67, Role::keypad},
    {KEY_KPPLUS, 69, Role::keypad},
    {KEY_NUMLOCK, 71, Role::keypad},
    {KEY_VOLUMEUP, 72},
    {KEY_VOLUMEDOWN, 73},
    {KEY_MUTE, 74},
    {KEY_KPSLASH, 75, Role::keypad},
    {KEY_KPENTER, 76, Role::keypad},
    {KEY_KPMINUS, 78, Role::keypad},
    {KEY_F18, 79},
    {KEY_F19, 80},
    {KEY_KPEQUAL, 81, Role::keypad},
    {KEY_KP0, 82, Role::keypad},
    {KEY_KP1, 83, Role::keypad},
    {KEY_KP2, 84, Role::keypad},
    {KEY_KP3, 85, Role::keypad},
    {KEY_KP4, 86, Role::keypad},
    {KEY_KP5, 87, Role::keypad},
    {KEY_KP6, 88, Role::keypad},
    {KEY_KP7, 89, Role::keypad},
    {KEY_F20, 90},
    {KEY_KP8, 91, Role::keypad},
    {KEY_KP9, 92, Role::keypad},
    {KEY_F5, 96},
    {KEY_F6, 97},
    {KEY_F7, 98},
    {KEY_F3, 99},
    {KEY_F8, 100},
    {KEY_F9, 101},
    {KEY_F11, 103},
    {KEY_F13, 105},
    {KEY_F16, 106},
    {KEY_F14, 107},
    {KEY_F10, 109},
    {KEY_F12, 111},
    {KEY_F15, 113},
    {KEY_INSERT, 114},
    {KEY_HOME, 115},
    {KEY_PAGEUP, 116},
    {KEY_DELETE, 117},
    {KEY_F4, 118},
    {KEY_END, 119},
    {KEY_F2, 120},
    {KEY_PAGEDOWN, 121},
    {KEY_F1, 122},
    {KEY_LEFT, 123},
    {KEY_RIGHT, 124},
    {KEY_DOWN, 125},
    {KEY_UP, 126},
};

// Returns the modifier bit a held key sets. Caps Lock and keypad keys fall to the default and give
// 0, so Caps Lock counts as a modifier key that sets no held bit.
std::uint64_t heldModifierOf(Role role) {
  switch (role) {
    case Role::shift:
      return modifier::shift;
    case Role::control:
      return modifier::control;
    case Role::option:
      return modifier::option;
    case Role::command:
      return modifier::command;
    case Role::fn:
      return modifier::function;
    default:
      return 0;
  }
}

TEST(LinuxKeyCodes, EveryKeyOfTheTableTranslatesToItsCodeAndRole) {
  for (const auto& row : kExpected) {
    // Names the failing Linux code in every assertion message in the loop, since all rows share
    // the same assertions.
    SCOPED_TRACE("Linux key " + std::to_string(row.linuxKeyCode));
    const auto key = virtualKeyForLinuxKey(row.linuxKeyCode);
    // A missing key stops the test here, before `key->` is dereferenced.
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->code, row.virtualKeyCode);
    EXPECT_EQ(key->heldModifier, heldModifierOf(row.role));
    EXPECT_EQ(key->isCapsLock, row.role == Role::capsLock);
    EXPECT_EQ(key->onNumericPad, row.role == Role::keypad);
    // For example, KEY_CAPSLOCK with role capsLock passes `>= capsLock` and must be a modifier,
    // while KEY_KP0 with role keypad must not be.
    EXPECT_EQ(key->isModifier(), row.role >= Role::capsLock);
  }
}

TEST(LinuxKeyCodes, KeysOutsideTheTableTranslateToNothing) {
  std::set<std::uint16_t> listed;
  for (const auto& row : kExpected) listed.insert(row.linuxKeyCode);
  // The counter is an `int` because a `uint16_t` counter would wrap from 0xFFFF to 0, so the loop
  // would never end. Listed codes are skipped, so every unlisted code, even one far beyond the
  // Linux range, must give `nullopt`.
  for (int linuxKeyCode = 0; linuxKeyCode <= 0xFFFF; ++linuxKeyCode) {
    if (listed.contains(static_cast<std::uint16_t>(linuxKeyCode))) continue;
    EXPECT_FALSE(virtualKeyForLinuxKey(static_cast<std::uint16_t>(linuxKeyCode)).has_value())
        << "Linux key " << linuxKeyCode;
  }
}

// The key names are a second, independent table of the same numbering: a key must be named for
// what is printed on it.
TEST(LinuxKeyCodes, PrintedKeysAreNamedForTheirLegend) {
  // The legends follow the virtual numbering, not the Linux names. KEY_BACKSPACE is named
  // "Delete", KEY_ENTER "Return" and the keypad's KEY_KPENTER "Enter".
  const std::pair<std::uint16_t, const char*> legends[] = {
      {KEY_A, "A"},          {KEY_B, "B"},           {KEY_C, "C"},
      {KEY_D, "D"},          {KEY_E, "E"},           {KEY_F, "F"},
      {KEY_G, "G"},          {KEY_H, "H"},           {KEY_I, "I"},
      {KEY_J, "J"},          {KEY_K, "K"},           {KEY_L, "L"},
      {KEY_M, "M"},          {KEY_N, "N"},           {KEY_O, "O"},
      {KEY_P, "P"},          {KEY_Q, "Q"},           {KEY_R, "R"},
      {KEY_S, "S"},          {KEY_T, "T"},           {KEY_U, "U"},
      {KEY_V, "V"},          {KEY_W, "W"},           {KEY_X, "X"},
      {KEY_Y, "Y"},          {KEY_Z, "Z"},           {KEY_0, "0"},
      {KEY_1, "1"},          {KEY_2, "2"},           {KEY_3, "3"},
      {KEY_4, "4"},          {KEY_5, "5"},           {KEY_6, "6"},
      {KEY_7, "7"},          {KEY_8, "8"},           {KEY_9, "9"},
      {KEY_MINUS, "-"},      {KEY_EQUAL, "="},       {KEY_GRAVE, "`"},
      {KEY_LEFTBRACE, "["},  {KEY_RIGHTBRACE, "]"},  {KEY_SEMICOLON, ";"},
      {KEY_APOSTROPHE, "'"}, {KEY_BACKSLASH, "\\"},  {KEY_COMMA, ","},
      {KEY_DOT, "."},        {KEY_SLASH, "/"},       {KEY_ENTER, "Return"},
      {KEY_TAB, "Tab"},      {KEY_SPACE, "Space"},   {KEY_BACKSPACE, "Delete"},
      {KEY_ESC, "Escape"},   {KEY_KPENTER, "Enter"}, {KEY_F1, "F1"},
      {KEY_F2, "F2"},        {KEY_F3, "F3"},         {KEY_F4, "F4"},
      {KEY_F5, "F5"},        {KEY_F6, "F6"},         {KEY_F7, "F7"},
      {KEY_F8, "F8"},        {KEY_F9, "F9"},         {KEY_F10, "F10"},
      {KEY_F11, "F11"},      {KEY_F12, "F12"},
  };
  // The names are reached only through the translated virtual code, so a wrong row in the
  // translation shows up as a wrong legend.
  for (const auto& [linuxKeyCode, legend] : legends) {
    const auto key = virtualKeyForLinuxKey(linuxKeyCode);
    ASSERT_TRUE(key.has_value()) << legend;
    EXPECT_EQ(keyName(key->code), legend);
  }
}

}  // namespace
}  // namespace hushscribe
