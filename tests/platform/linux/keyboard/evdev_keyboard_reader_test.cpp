/*
 * Tests EvdevKeyboardReader by feeding it raw input_event bytes and comparing the KeyEvents it
 * delivers. Each Keyboard pairs a reader with a list of held keys, which the reader consults at
 * construction and after a SYN_DROPPED, and with a vector that collects its output. Several
 * Keyboards may share one KeyEventTranslator. Recorded streams are replayed whole and in pieces
 * that split events. Further tests cover dropped events, keys already held at start, and one
 * keyboard letting go of everything it held.
 */
#include "platform/linux/keyboard/evdev_keyboard_reader.h"

#include <gtest/gtest.h>

#include <cstring>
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

// Builds an evdev key event with a zero timestamp; value 1 is press, 0 is release and 2 is
// auto-repeat.
input_event key(std::uint16_t linuxKeyCode, std::int32_t value) {
  return {.time = {}, .type = EV_KEY, .code = linuxKeyCode, .value = value};
}
input_event report() { return {.time = {}, .type = EV_SYN, .code = SYN_REPORT, .value = 0}; }
input_event dropped() { return {.time = {}, .type = EV_SYN, .code = SYN_DROPPED, .value = 0}; }
// A scan-code event: it carries no key transition and must give no KeyEvent.
input_event scanCode(std::int32_t value) {
  return {.time = {}, .type = EV_MSC, .code = MSC_SCAN, .value = value};
}
// An LED state event; the Caps Lock recording checks that these are not taken as keys.
input_event led(std::uint16_t code, std::int32_t value) {
  return {.time = {}, .type = EV_LED, .code = code, .value = value};
}

// Lays the events end to end as raw bytes, the form the reader's consume takes, so the byte
// splitting can be exercised.
std::vector<std::byte> bytesOf(const std::vector<input_event>& events) {
  std::vector<std::byte> bytes(events.size() * sizeof(input_event));
  std::memcpy(bytes.data(), events.data(), bytes.size());
  return bytes;
}

// One keyboard whose held keys the test decides, read through a translator it may share.
struct Keyboard {
  // held and seen are declared before reader, so both exist when the reader's constructor may call
  // back. The lambdas capture this, so a Keyboard must stay where it was built, and held is read
  // at call time, so a test can change it to decide what a resync finds.
  explicit Keyboard(KeyEventTranslator& translator, std::vector<std::uint16_t> heldAtStart = {})
      : held(std::move(heldAtStart)),
        reader(
            translator, [this] { return held; },
            [this](const KeyEvent& event) { seen.push_back(event); }) {}

  std::vector<std::uint16_t> held;
  std::vector<KeyEvent> seen;
  EvdevKeyboardReader reader;
};

// Reads arrive in whatever pieces the device hands out; a piece may end inside an event.
const std::vector<std::size_t> kPieceSizes[] = {
    {},  // everything at once
    {1},
    {7, 13, 30, sizeof(input_event) - 1},
    {sizeof(input_event) + 5},
};

// Passes bytes to consume in pieces whose sizes cycle through pieceSizes, with the last piece cut
// to what remains; an empty list means one piece. For example, {7, 13} over 48 bytes gives 7, 13,
// 7, 13, 7, then 1.
void feed(EvdevKeyboardReader& reader, const std::vector<std::byte>& bytes,
          const std::vector<std::size_t>& pieceSizes) {
  std::span<const std::byte> rest(bytes);
  for (std::size_t piece = 0; !rest.empty(); ++piece) {
    const auto size = pieceSizes.empty() ? rest.size() : pieceSizes[piece % pieceSizes.size()];
    const auto taken = std::min(size, rest.size());
    reader.consume(rest.first(taken));
    rest = rest.subspan(taken);
  }
}

struct Recording {
  std::string name;
  std::vector<input_event> stream;
  std::vector<KeyEvent> expected;
};

constexpr auto kControlOption = modifier::control | modifier::option;

// In the first recording each Space repeat gives another keyDown with the flags still held, and
// Space's release comes after both modifiers, so its keyUp carries 0.
const Recording kRecordings[] = {
    {"Control+Option+Space held into auto-repeat, modifiers let go first",
     {scanCode(0x1d), key(KEY_LEFTCTRL, 1), report(), key(KEY_LEFTALT, 1), report(), scanCode(0x39),
      key(KEY_SPACE, 1), report(), key(KEY_SPACE, 2), report(), key(KEY_SPACE, 2), report(),
      key(KEY_LEFTCTRL, 0), report(), key(KEY_LEFTALT, 0), report(), key(KEY_SPACE, 0), report()},
     {flagsChanged(59, modifier::control), flagsChanged(58, kControlOption),
      keyDown(49, kControlOption), keyDown(49, kControlOption), keyDown(49, kControlOption),
      flagsChanged(59, modifier::option), flagsChanged(58, 0), keyUp(49)}},
    {"left and right Shift overlapping",
     {key(KEY_LEFTSHIFT, 1), report(), key(KEY_RIGHTSHIFT, 1), report(), key(KEY_LEFTSHIFT, 0),
      report(), key(KEY_K, 1), report(), key(KEY_K, 0), key(KEY_RIGHTSHIFT, 0), report()},
     {flagsChanged(56, modifier::shift), flagsChanged(60, modifier::shift),
      flagsChanged(56, modifier::shift), keyDown(40, modifier::shift), keyUp(40, modifier::shift),
      flagsChanged(60, 0)}},
    {"Caps Lock toggled on and off around a letter; its LED events are not keys",
     {key(KEY_CAPSLOCK, 1), report(), led(LED_CAPSL, 1), report(), key(KEY_CAPSLOCK, 0), report(),
      key(KEY_J, 1), key(KEY_J, 0), report(), key(KEY_CAPSLOCK, 1), key(KEY_CAPSLOCK, 0),
      led(LED_CAPSL, 0), report()},
     {flagsChanged(57, capsLockFlag), keyDown(38, capsLockFlag), keyUp(38, capsLockFlag),
      flagsChanged(57, 0)}},
    {"an unknown key between the presses passes through producing nothing",
     {key(KEY_LEFTMETA, 1), report(), key(KEY_PRINT, 1), report(), key(KEY_PRINT, 2), report(),
      key(KEY_PRINT, 0), report(), key(KEY_LEFTMETA, 0), report()},
     {flagsChanged(55, modifier::command), flagsChanged(55, 0)}},
    {"a stray release and a press seen twice count once",
     {key(KEY_LEFTALT, 0), report(), key(KEY_RIGHTCTRL, 1), key(KEY_RIGHTCTRL, 1), report(),
      key(KEY_RIGHTCTRL, 0), report()},
     {flagsChanged(62, modifier::control), flagsChanged(62, 0)}},
};

// Every recording is replayed at every piece size on a fresh translator, so no state carries from
// one run into the next.
TEST(EvdevKeyboardReader, RecordedStreamsGiveTheSameEventsInAnyPieces) {
  for (const auto& recording : kRecordings) {
    for (const auto& pieceSizes : kPieceSizes) {
      SCOPED_TRACE(recording.name + ", pieces of " +
                   (pieceSizes.empty() ? "all" : std::to_string(pieceSizes.front())));
      KeyEventTranslator translator;
      Keyboard keyboard(translator);
      feed(keyboard.reader, bytesOf(recording.stream), pieceSizes);
      EXPECT_EQ(keyboard.seen, recording.expected);
    }
  }
}

TEST(EvdevKeyboardReader, AfterDroppedEventsTheDeviceStateDecidesWhatIsHeld) {
  KeyEventTranslator translator;
  Keyboard keyboard(translator);
  feed(keyboard.reader,
       bytesOf({key(KEY_FN, 1), report(), key(KEY_LEFTCTRL, 1), report(), key(KEY_D, 1), report()}),
       {});
  // Fn, left Control and D are now held; the output so far is cleared so that only the resync is
  // checked.
  keyboard.seen.clear();

  // While the buffer overflowed the user let go of Fn and D and pressed Shift; what arrives
  // between the drop and the next report is a torn frame and must not count.
  keyboard.held = {KEY_LEFTCTRL, KEY_LEFTSHIFT};
  // The D release and the Esc press sit between SYN_DROPPED and SYN_REPORT, so they are discarded.
  // At the report, what the reader had as held (Fn, Control, D) is set against held (Control,
  // Shift).
  feed(keyboard.reader, bytesOf({dropped(), key(KEY_D, 0), key(KEY_ESC, 1), report()}), {});
  // Traced from the expectation: D's keyUp (2) still carries Fn and Control; Fn (63) is then
  // released, leaving Control; left Shift (56) is then pressed, giving Control and Shift. Esc
  // never appears.
  EXPECT_EQ(keyboard.seen, (std::vector{keyUp(2, modifier::function | modifier::control),
                                        flagsChanged(63, modifier::control),
                                        flagsChanged(56, modifier::control | modifier::shift)}));
  // The shared translator now holds exactly Control and Shift.
  EXPECT_EQ(translator.modifierFlags(), modifier::control | modifier::shift);

  keyboard.seen.clear();
  // After the resync, ordinary releases work against the new state: Shift off leaves Control, and
  // Control off leaves 0.
  feed(keyboard.reader, bytesOf({key(KEY_LEFTSHIFT, 0), key(KEY_LEFTCTRL, 0), report()}), {});
  EXPECT_EQ(keyboard.seen, (std::vector{flagsChanged(56, modifier::control), flagsChanged(59, 0)}));
}

TEST(EvdevKeyboardReader, KeysHeldWhenReadingBeginsAreTakenAsDown) {
  KeyEventTranslator translator;
  Keyboard keyboard(translator, {KEY_RIGHTMETA, KEY_X});
  // Taking the held keys as down gives no events; only their later releases show that they were
  // counted.
  EXPECT_TRUE(keyboard.seen.empty());
  // The X repeat gives a keyDown carrying command from the held right Meta, then X's keyUp, then
  // Meta's release, which brings the flags to 0.
  feed(keyboard.reader, bytesOf({key(KEY_X, 2), key(KEY_X, 0), key(KEY_RIGHTMETA, 0), report()}),
       {});
  EXPECT_EQ(keyboard.seen, (std::vector{keyDown(7, modifier::command), keyUp(7, modifier::command),
                                        flagsChanged(54, 0)}));
}

// Shift on one keyboard and a letter on another combine, as on the desktop; a keyboard that goes
// away lets go of what it held, and only that.
TEST(EvdevKeyboardReader, KeyboardsShareOneModifierState) {
  KeyEventTranslator translator;
  Keyboard first(translator);
  Keyboard second(translator);
  feed(first.reader, bytesOf({key(KEY_LEFTSHIFT, 1), key(KEY_LEFTCTRL, 1), report()}), {});
  // This stream ends without SYN_REPORT, yet its events are delivered. The second reader's release
  // of Shift gives nothing, because only the first reader saw Shift go down.
  feed(second.reader, bytesOf({key(KEY_LEFTCTRL, 1), key(KEY_LEFTSHIFT, 0), key(KEY_W, 1)}), {});
  EXPECT_EQ(second.seen, (std::vector{flagsChanged(59, modifier::shift | modifier::control),
                                      keyDown(13, modifier::shift | modifier::control)}));

  first.seen.clear();
  // The first reader releases Control (59) and then Shift (56). Control stays set after its
  // release because the second keyboard still holds it, so only Shift leaves the flags.
  first.reader.releaseAll();
  EXPECT_EQ(first.seen, (std::vector{flagsChanged(59, modifier::shift | modifier::control),
                                     flagsChanged(56, modifier::control)}));
  second.seen.clear();
  // The second reader releases W (13) with Control still set and then Control, bringing the flags
  // to 0; it does not release Shift, which it never held.
  second.reader.releaseAll();
  EXPECT_EQ(second.seen, (std::vector{keyUp(13, modifier::control), flagsChanged(59, 0)}));
}

}  // namespace
}  // namespace hushscribe
