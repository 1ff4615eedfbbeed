#include "platform/linux/keyboard/key_event_translator.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <string>
#include <vector>

#include "hotkeys/hotkey_binding.h"
#include "platform/linux/keyboard/linux_key_codes.h"
#include "tests/platform/linux/keyboard/key_events.h"

namespace hushscribe {
namespace {

using testing::changed;
using testing::down;
using testing::up;

using enum KeyTransition;

struct Step {
  std::uint16_t linuxKeyCode;
  KeyTransition transition;
};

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
     {changed(59, modifier::control), changed(58, kControlOption), down(49, kControlOption),
      down(49, kControlOption), down(49, kControlOption), changed(59, modifier::option),
      changed(58, 0), up(49)}},
    {"releasing one Shift while the other is held keeps Shift",
     {{KEY_LEFTSHIFT, pressed},
      {KEY_RIGHTSHIFT, pressed},
      {KEY_LEFTSHIFT, released},
      {KEY_A, pressed},
      {KEY_RIGHTSHIFT, released},
      {KEY_A, released}},
     {changed(56, modifier::shift), changed(60, modifier::shift), changed(56, modifier::shift),
      down(0, modifier::shift), changed(60, 0), up(0)}},
    {"Caps Lock toggles on each press and reports nothing on release or repeat",
     {{KEY_CAPSLOCK, pressed},
      {KEY_CAPSLOCK, repeated},
      {KEY_CAPSLOCK, released},
      {KEY_Q, pressed},
      {KEY_LEFTSHIFT, pressed},
      {KEY_CAPSLOCK, pressed},
      {KEY_CAPSLOCK, released},
      {KEY_Q, released}},
     {changed(57, capsLockFlag), down(12, capsLockFlag),
      changed(56, capsLockFlag | modifier::shift), changed(57, modifier::shift),
      up(12, modifier::shift)}},
    {"Fn sets its bit only while held",
     {{KEY_FN, pressed}, {KEY_F1, pressed}, {KEY_F1, released}, {KEY_FN, released}},
     {changed(63, modifier::function), down(122, modifier::function), up(122, modifier::function),
      changed(63, 0)}},
    {"keys without a code pass through producing nothing",
     {{KEY_LEFTMETA, pressed},
      {KEY_SYSRQ, pressed},
      {KEY_COMPOSE, repeated},
      {KEY_SYSRQ, released},
      {KEY_LEFTMETA, released}},
     {changed(55, modifier::command), changed(55, 0)}},
    {"keypad keys carry the numeric pad bit, the digit row does not",
     {{KEY_KP1, pressed}, {KEY_KP1, released}, {KEY_1, pressed}, {KEY_1, released}},
     {down(83, numericPadFlag), up(83, numericPadFlag), down(18), up(18)}},
    {"a release of a modifier never pressed changes nothing",
     {{KEY_RIGHTCTRL, pressed}, {KEY_LEFTCTRL, released}, {KEY_Z, pressed}},
     {changed(62, modifier::control), changed(59, modifier::control), down(6, modifier::control)}},
};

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
  translator.assumeHeld(heldAtStart);
  translator.setCapsLock(true);
  EXPECT_EQ(translator.modifierFlags(), modifier::option | modifier::command | capsLockFlag);

  EXPECT_EQ(
      run(translator, {{KEY_RIGHTALT, released}, {KEY_B, released}, {KEY_LEFTMETA, released}}),
      (std::vector{changed(61, modifier::command | capsLockFlag),
                   up(11, modifier::command | capsLockFlag), changed(55, capsLockFlag)}));
}

// One state serves every keyboard: the same key held on two of them needs two releases.
TEST(KeyEventTranslator, TheSameModifierHeldOnTwoKeyboardsNeedsTwoReleases) {
  KeyEventTranslator translator;
  EXPECT_EQ(run(translator, {{KEY_LEFTCTRL, pressed},
                             {KEY_LEFTCTRL, pressed},
                             {KEY_LEFTCTRL, released},
                             {KEY_LEFTCTRL, released}}),
            (std::vector{changed(59, modifier::control), changed(59, modifier::control),
                         changed(59, modifier::control), changed(59, 0)}));
}

}  // namespace
}  // namespace hushscribe
