/*
 * Tests the global monitor of `LinuxKeyEventSources` on a running X server. xdotool sends keys
 * while another client's `InputRecordingWindow` holds the focus. The monitor's handler returns
 * nothing, so it can only observe, and the window still records every press. The tests check event
 * order and modifier flags, modifiers held before the monitor starts, virtual codes for many keys,
 * and that `FnHotkeyMonitor` reports a held, repeating combination as one press and one release.
 * They also check a monitor destroyed from its own handler, and that there is no monitor without a
 * reachable X server.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hotkeys/fn_hotkey_monitor.h"
#include "hotkeys/hotkey_binding.h"
#include "platform/linux/keyboard/linux_key_event_sources.h"
#include "tests/hotkeys/key_event_builders.h"
#include "tests/platform/linux/keyboard/key_event_printing.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_windows.h"

namespace hushscribe {

namespace {

using testing::flagsChanged;
using testing::InputRecordingWindow;
using testing::keyDown;
using testing::keyUp;
using testing::ScopedEnvironment;
using testing::waitUntil;

constexpr auto kControlOption = modifier::control | modifier::option;
// X key codes of the keys the tests hold, as the window receives them.
constexpr unsigned kXControl = 37;
constexpr unsigned kXAlt = 64;
constexpr unsigned kXSpace = 65;

// Runs xdotool to completion while the event loop keeps reading what the server sends.
bool xdotool(const QStringList& arguments) {
  // The wait polls rather than blocking in `waitForFinished`, so the monitor's events are handled
  // while xdotool runs. It fails on timeout, a crash or a non-zero exit code.
  QProcess process;
  process.start("xdotool", arguments);
  const bool finished = waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000);
  return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The global monitor on the test X server, with another client's window holding the focus: the
// application the user types into.
class XInputGlobalMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the X server of scripts/test";
    // Taking the focus is retried until it succeeds or `waitUntil` gives up.
    ASSERT_TRUE(waitUntil([&] { return window.takeFocus(); }));
  }
  // Keys a failed test left held would spoil the next one.
  void TearDown() override { xdotool({"keyup", "ctrl", "alt", "space"}); }

  void startMonitor() {
    monitor = sources.addGlobalMonitor([this](const KeyEvent& event) { events.push_back(event); });
    ASSERT_NE(monitor, nullptr);
  }

  // True once the window has recorded at least `presses` key presses.
  bool windowReceived(std::size_t presses) {
    return waitUntil([&] { return window.receivedPresses().size() >= presses; });
  }

  InputRecordingWindow window{"Hushscribe key test"};
  LinuxKeyEventSources sources;
  std::unique_ptr<KeyEventSource> monitor;
  std::vector<KeyEvent> events;
};

TEST_F(XInputGlobalMonitorTest, SeesACombinationWhileTheFocusedWindowGetsEveryKey) {
  startMonitor();
  ASSERT_TRUE(xdotool({"keydown", "ctrl", "alt", "space"}));
  ASSERT_TRUE(xdotool({"keyup", "space", "alt", "ctrl"}));

  const std::vector<KeyEvent> expected = {
      flagsChanged(59, modifier::control), flagsChanged(58, kControlOption),
      keyDown(49, kControlOption),         keyUp(49, kControlOption),
      flagsChanged(58, modifier::control), flagsChanged(59, 0)};
  // The wait only ensures enough events have arrived; the exact comparison that follows fails on
  // any extra or misordered event.
  ASSERT_TRUE(waitUntil([&] { return events.size() >= expected.size(); }));
  EXPECT_EQ(events, expected);
  ASSERT_TRUE(windowReceived(3));
  // The monitor took nothing away: the focused window got Control, Alt and Space.
  EXPECT_EQ(window.receivedPresses(), (std::vector<unsigned>{kXControl, kXAlt, kXSpace}));
}

// The hotkey monitor over the desktop's sources, with the combination held long enough for the
// server to repeat it.
TEST_F(XInputGlobalMonitorTest, AHeldCombinationIsOnePressAndOneRelease) {
  // The monitor is built over a fresh set of the desktop's sources, not over this fixture's
  // `sources`.
  FnHotkeyMonitor hotkeys(std::make_shared<LinuxKeyEventSources>());
  const HotkeyBinding binding{HotkeyBinding::Kind::keyCombo, 49, kControlOption,
                              "Control + Option + Space"};
  int presses = 0;
  int releases = 0;
  hotkeys.startMonitoring(
      binding, [&] { ++presses; }, [&] { ++releases; });
  // The "sleep 2" within the same xdotool run holds the keys down long enough for the server to
  // repeat Space. Because `xdotool` keeps the event loop running, the press has already been
  // counted when the call returns.
  ASSERT_TRUE(xdotool({"keydown", "ctrl", "alt", "space", "sleep", "2"}));
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(releases, 0);
  ASSERT_TRUE(xdotool({"keyup", "space", "alt", "ctrl"}));

  ASSERT_TRUE(waitUntil([&] { return releases > 0; }));
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(releases, 1);
  // The server really repeated the key: the window got Space more than once.
  ASSERT_TRUE(windowReceived(4));
  // At least four presses means Control, Alt and two or more Spaces. The count of Spaces above one
  // proves the repeats reached the window, while `presses` stayed at 1.
  EXPECT_GT(std::ranges::count(window.receivedPresses(), kXSpace), 1);
}

// Control and Alt are pressed before the monitor exists, so their presses produce no flagsChanged.
// Space's events still carry both flags, and the later releases report the flags that remain.
TEST_F(XInputGlobalMonitorTest, ModifiersHeldBeforeTheStartCount) {
  ASSERT_TRUE(xdotool({"keydown", "ctrl", "alt"}));
  startMonitor();
  ASSERT_TRUE(xdotool({"key", "space"}));
  ASSERT_TRUE(xdotool({"keyup", "alt", "ctrl"}));

  const std::vector<KeyEvent> expected = {keyDown(49, kControlOption), keyUp(49, kControlOption),
                                          flagsChanged(58, modifier::control), flagsChanged(59, 0)};
  ASSERT_TRUE(waitUntil([&] { return events.size() >= expected.size(); }));
  EXPECT_EQ(events, expected);
}

TEST_F(XInputGlobalMonitorTest, KeysArriveAsTheirVirtualCodes) {
  struct Key {
    const char* name;
    std::uint16_t code;
  };
  // Names are X keysym names as xdotool takes them; each is paired with the virtual code the key
  // table gives its key.
  const Key keys[] = {
      {"a", 0},
      {"s", 1},
      {"z", 6},
      {"q", 12},
      {"m", 46},
      {"1", 18},
      {"5", 23},
      {"0", 29},
      {"minus", 27},
      {"equal", 24},
      {"bracketleft", 33},
      {"bracketright", 30},
      {"semicolon", 41},
      {"apostrophe", 39},
      {"grave", 50},
      {"backslash", 42},
      {"comma", 43},
      {"period", 47},
      {"slash", 44},
      {"F1", 122},
      {"F2", 120},
      {"F3", 99},
      {"F4", 118},
      {"F5", 96},
      {"F6", 97},
      {"F7", 98},
      {"F8", 100},
      {"F9", 101},
      {"F10", 109},
      {"F11", 103},
      {"F12", 111},
      {"Left", 123},
      {"Right", 124},
      {"Down", 125},
      {"Up", 126},
      {"KP_Enter", 76},
      {"KP_Add", 69},
      {"KP_Subtract", 78},
      {"KP_Multiply", 67},
      {"KP_Divide", 75},
      {"Return", 36},
      {"Escape", 53},
      {"Tab", 48},
      {"space", 49},
      {"BackSpace", 51},
      {"Delete", 117},
      {"Home", 115},
      {"End", 119},
      {"Prior", 116},
      {"Next", 121},
  };
  startMonitor();
  // All keys go in one xdotool call and are typed in order, so the key-downs must come back in the
  // same order.
  QStringList arguments = {"key"};
  std::vector<std::uint16_t> expected;
  for (const auto& key : keys) {
    arguments << key.name;
    expected.push_back(key.code);
  }
  ASSERT_TRUE(xdotool(arguments));

  std::vector<std::uint16_t> pressed;
  // `pressed` is rebuilt on every poll because `events` keeps growing while waiting.
  ASSERT_TRUE(waitUntil([&] {
    pressed.clear();
    for (const auto& event : events) {
      if (event.type == KeyEventType::keyDown) pressed.push_back(event.keyCode);
    }
    return pressed.size() >= expected.size();
  }));
  EXPECT_EQ(pressed, expected);
}

TEST_F(XInputGlobalMonitorTest, CanBeDestroyedByItsOwnHandler) {
  monitor = sources.addGlobalMonitor([this](const KeyEvent& event) {
    events.push_back(event);
    monitor.reset();
  });
  ASSERT_NE(monitor, nullptr);
  ASSERT_TRUE(xdotool({"key", "a", "b"}));

  // Waiting for both presses at the window gives a key event for B time to arrive, so the single
  // recorded event shows the handler was not called again.
  ASSERT_TRUE(windowReceived(2));
  EXPECT_EQ(events, (std::vector<KeyEvent>{keyDown(0)}));
}

TEST(XInputGlobalMonitor, IsUnavailableWithoutAnXServer) {
  LinuxKeyEventSources sources;
  // Both an unset DISPLAY and a display with no server behind it must yield no monitor.
  for (const auto& display : {std::optional<std::string>(), std::optional<std::string>(":4095")}) {
    ScopedEnvironment environment("DISPLAY", display);
    EXPECT_EQ(sources.addGlobalMonitor([](const KeyEvent&) {}), nullptr)
        << display.value_or("(unset)");
  }
}

}  // namespace
}  // namespace hushscribe
