/*
 * Tests KeyEventTranslator, which turns a Linux key code and its transition into an optional
 * KeyEvent and keeps the modifier flags from call to call. run feeds a list of steps through one
 * translator and keeps only the events it returns, so keys that translate to nothing drop out. The
 * table cases each start from a new translator. The other tests cover keys assumed held at start
 * together with setCapsLock, and one modifier pressed twice.
 */
#include "platform/linux/keyboard/key_event_translator.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <string>
#include <vector>

#include "hotkeys/hotkey_binding.h"
#include "platform/linux/keyboard/linux_key_codes.h"
#include "tests/hotkeys/key_event_builders.h"

namespace hushscribe {
namespace {

using testing::flagsChanged;
using testing::keyDown;
using testing::keyUp;

using enum KeyTransition;

struct Step {
  std::uint16_t linuxKeyCode;
  KeyTransition transition;
};

// Steps with no result are skipped, so each expected list holds only what the translator produced.
std::vector<KeyEvent> run(KeyEventTranslator& translator, const std::vector<Step>& steps) {
  std::vector<KeyEvent> events;
  for (const auto& [linuxKeyCode, transition] : steps) {
    if (auto event = translator.translate(linuxKeyCode, transition)) events.push_back(*event);
  }
  return events;
}

constexpr auto kControlOption = modifier::control | modifier::option;

struct Case {
  std::string name;
  std::vector<Step> steps;
  std::vector<KeyEvent> expected;
};

// In the Caps Lock case the first press sets capsLockFlag and the second clears it, while the
// repeat and both releases give no event. Shift pressed in between joins the flags, so the final Q
// keyUp carries only Shift. In the last case, left Control's release still gives a flagsChanged,
// but Control stays set because right Control is held.
const Case kCases[] = {
    {"combination with auto-repeat, modifiers released before the key",
     {{KEY_LEFTCTRL, pressed},
      {KEY_LEFTCTRL, repeated},
      {KEY_LEFTALT, pressed},
      {KEY_SPACE, pressed},
      {KEY_SPACE, repeated},
      {KEY_SPACE, repeated},
      {KEY_LEFTCTRL, released},
      {KEY_LEFTALT, released},
      {KEY_SPACE, released}},
     {flagsChanged(59, modifier::control), flagsChanged(58, kControlOption),
      keyDown(49, kControlOption), keyDown(49, kControlOption), keyDown(49, kControlOption),
      flagsChanged(59, modifier::option), flagsChanged(58, 0), keyUp(49)}},
    {"releasing one Shift while the other is held keeps Shift",
     {{KEY_LEFTSHIFT, pressed},
      {KEY_RIGHTSHIFT, pressed},
      {KEY_LEFTSHIFT, released},
      {KEY_A, pressed},
      {KEY_RIGHTSHIFT, released},
      {KEY_A, released}},
     {flagsChanged(56, modifier::shift), flagsChanged(60, modifier::shift),
      flagsChanged(56, modifier::shift), keyDown(0, modifier::shift), flagsChanged(60, 0),
      keyUp(0)}},
    {"Caps Lock toggles on each press and reports nothing on release or repeat",
     {{KEY_CAPSLOCK, pressed},
      {KEY_CAPSLOCK, repeated},
      {KEY_CAPSLOCK, released},
      {KEY_Q, pressed},
      {KEY_LEFTSHIFT, pressed},
      {KEY_CAPSLOCK, pressed},
      {KEY_CAPSLOCK, released},
      {KEY_Q, released}},
     {flagsChanged(57, capsLockFlag), keyDown(12, capsLockFlag),
      flagsChanged(56, capsLockFlag | modifier::shift), flagsChanged(57, modifier::shift),
      keyUp(12, modifier::shift)}},
    {"Fn sets its bit only while held",
     {{KEY_FN, pressed}, {KEY_F1, pressed}, {KEY_F1, released}, {KEY_FN, released}},
     {flagsChanged(63, modifier::function), keyDown(122, modifier::function),
      keyUp(122, modifier::function), flagsChanged(63, 0)}},
    {"keys without a code pass through producing nothing",
     {{KEY_LEFTMETA, pressed},
      {KEY_SYSRQ, pressed},
      {KEY_COMPOSE, repeated},
      {KEY_SYSRQ, released},
      {KEY_LEFTMETA, released}},
     {flagsChanged(55, modifier::command), flagsChanged(55, 0)}},
    {"keypad keys carry the numeric pad bit, the digit row does not",
     {{KEY_KP1, pressed}, {KEY_KP1, released}, {KEY_1, pressed}, {KEY_1, released}},
     {keyDown(83, numericPadFlag), keyUp(83, numericPadFlag), keyDown(18), keyUp(18)}},
    {"a release of a modifier never pressed changes nothing",
     {{KEY_RIGHTCTRL, pressed}, {KEY_LEFTCTRL, released}, {KEY_Z, pressed}},
     {flagsChanged(62, modifier::control), flagsChanged(59, modifier::control),
      keyDown(6, modifier::control)}},
};

// A new translator for each case keeps flags from leaking between cases.
TEST(KeyEventTranslator, TranslatesKeyStreams) {
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.name);
    KeyEventTranslator translator;
    EXPECT_EQ(run(translator, testCase.steps), testCase.expected);
  }
}

TEST(KeyEventTranslator, KeysHeldAtStartCountAsModifiersUntilReleased) {
  KeyEventTranslator translator;
  const std::uint16_t heldAtStart[] = {KEY_RIGHTALT, KEY_LEFTMETA, KEY_B, KEY_CAPSLOCK};
  // assumeHeld counts the listed keys as down without producing events, and setCapsLock sets the
  // lock separately. The resulting flags are option, command and capsLockFlag, and B adds none.
  translator.assumeHeld(heldAtStart);
  translator.setCapsLock(true);
  EXPECT_EQ(translator.modifierFlags(), modifier::option | modifier::command | capsLockFlag);

  // Releases of keys that were only assumed held are honoured: right Alt (61) clears option, B's
  // keyUp (11) keeps command, and left Meta (55) leaves only capsLockFlag.
  EXPECT_EQ(
      run(translator, {{KEY_RIGHTALT, released}, {KEY_B, released}, {KEY_LEFTMETA, released}}),
      (std::vector{flagsChanged(61, modifier::command | capsLockFlag),
                   keyUp(11, modifier::command | capsLockFlag), flagsChanged(55, capsLockFlag)}));
}

// One state serves every keyboard: the same key held on two of them needs two releases.
TEST(KeyEventTranslator, TheSameModifierHeldOnTwoKeyboardsNeedsTwoReleases) {
  KeyEventTranslator translator;
  // Two presses of left Control stand for the same key held on two keyboards. The first release
  // still reports Control because one press remains, and only the second release clears it.
  EXPECT_EQ(run(translator, {{KEY_LEFTCTRL, pressed},
                             {KEY_LEFTCTRL, pressed},
                             {KEY_LEFTCTRL, released},
                             {KEY_LEFTCTRL, released}}),
            (std::vector{flagsChanged(59, modifier::control), flagsChanged(59, modifier::control),
                         flagsChanged(59, modifier::control), flagsChanged(59, 0)}));
}

}  // namespace
}  // namespace hushscribe
