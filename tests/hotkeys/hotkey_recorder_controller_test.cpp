/*
 * Drives HotkeyRecorderController through fake key event sources to check that recording installs
 * one local monitor and captures the first key-down with its modifiers as a keyCombo binding.
 * After the capture it removes the monitor and stops. Escape cancels instead of capturing, other
 * event types pass through, and a second start replaces both the monitor and the callback. The Rig
 * collects captured bindings and every isRecording value the controller publishes, so the tests
 * check the order of published values as well as the final state.
 */
#include "hotkeys/hotkey_recorder_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hotkeys/key_names.h"
#include "tests/hotkeys/fake_key_event_sources.h"
#include "tests/hotkeys/key_event_builders.h"

namespace hushscribe {
namespace {

using testing::FakeKeyEventSources;
using testing::flagsChanged;
using testing::kCapsLock;
using testing::keyDown;
using testing::keyUp;
using testing::kNumericPad;
using testing::SourceKind;

constexpr std::uint16_t kEscape = 53;

// A recorder on a pretend desktop, the bindings it captured and the isRecording values it
// published.
struct Rig {
  void start() {
    // Captures are appended, so a vector of size one shows the callback ran exactly once.
    recorder.startRecording([this](const HotkeyBinding& binding) { captured.push_back(binding); });
  }
  // True when a live local monitor took the event; false when none is installed or the monitor let
  // the event pass.
  bool press(const KeyEvent& event) { return sources.deliver(SourceKind::localMonitor, event); }

  FakeKeyEventSources sources;
  std::vector<bool> published;
  // Declared after sources and published, so both are built before the recorder's constructor
  // runs; the publish callback reads isRecording back from the recorder itself.
  HotkeyRecorderController recorder{sources,
                                    [this] { published.push_back(recorder.isRecording()); }};
  std::vector<HotkeyBinding> captured;
};

TEST(HotkeyRecorderController, CapturesTheFirstKeyWithItsModifiersAndStops) {
  // Guards the last cases: if code 123 gained a name, their expected labels would be wrong.
  ASSERT_EQ(keyName(123), "Key 123") << "pick a key code without a name for the last cases";
  struct Case {
    KeyEvent event;
    std::uint64_t flags;
    const char* label;
  };
  const Case cases[] = {
      {keyDown(49, modifier::control | modifier::option), 0xC0000, "Control + Option + Space"},
      {keyDown(2, modifier::command | modifier::shift), 0x120000, "Shift + Command + D"},
      {keyDown(0), 0, "A"},
      {keyDown(96, modifier::function), 0x800000, "Fn + F5"},
      {keyDown(0, kCapsLock | modifier::shift), modifier::shift, "Shift + A"},
      {keyDown(123), 0, "Key 123"},
      {keyDown(76, kNumericPad | modifier::control), modifier::control, "Control + Enter"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.label;
    Rig rig;
    rig.start();
    EXPECT_EQ(rig.sources.activations, 1) << shown;
    EXPECT_TRUE(rig.press(c.event)) << shown << ": the key reached the window";
    // The expected binding takes the event's own key code, so only the flags and label differ
    // between cases.
    const HotkeyBinding expected{HotkeyBinding::Kind::keyCombo, c.event.keyCode, c.flags, c.label};
    EXPECT_EQ(rig.captured, std::vector{expected}) << shown;
    EXPECT_FALSE(rig.recorder.isRecording()) << shown;
    // One monitor added at the start and removed after the capture.
    EXPECT_EQ(rig.sources.journal, (std::vector<std::string>{"+local", "-local"})) << shown;
    EXPECT_FALSE(rig.press(keyDown(1))) << shown << ": a key after the capture was swallowed";
    EXPECT_EQ(rig.captured.size(), 1u) << shown;
  }
}

TEST(HotkeyRecorderController, EscapeCancelsWithOrWithoutModifiers) {
  // Escape cancels with no modifier and with Command held, so Command+Escape cannot be recorded as
  // a binding.
  for (const std::uint64_t flags : {std::uint64_t{0}, modifier::command}) {
    Rig rig;
    rig.start();
    EXPECT_TRUE(rig.press(keyDown(kEscape, flags))) << flags;
    EXPECT_TRUE(rig.captured.empty()) << flags;
    EXPECT_FALSE(rig.recorder.isRecording()) << flags;
    EXPECT_EQ(rig.sources.live(SourceKind::localMonitor), 0) << flags;
  }
}

TEST(HotkeyRecorderController, LetsEverythingButKeyDownsThrough) {
  Rig rig;
  rig.start();
  for (const KeyEvent& event :
       {flagsChanged(56, modifier::shift), keyUp(49, modifier::shift),
        KeyEvent{KeyEventType::other, 49, modifier::shift}, flagsChanged(56, 0)}) {
    EXPECT_FALSE(rig.press(event)) << static_cast<int>(event.type);
  }
  EXPECT_TRUE(rig.captured.empty());
  EXPECT_TRUE(rig.recorder.isRecording());
  EXPECT_TRUE(rig.press(keyDown(49, modifier::control)));
  EXPECT_EQ(rig.captured.size(), 1u);
}

TEST(HotkeyRecorderController, StoppingFromOutsideCapturesNothing) {
  Rig rig;
  rig.start();
  rig.recorder.stopRecording();
  EXPECT_FALSE(rig.recorder.isRecording());
  EXPECT_EQ(rig.sources.live(SourceKind::localMonitor), 0);
  EXPECT_FALSE(rig.press(keyDown(0)));
  EXPECT_TRUE(rig.captured.empty());
}

TEST(HotkeyRecorderController, RecordingAgainReplacesTheMonitorAndTheCallback) {
  Rig rig;
  rig.start();
  std::vector<HotkeyBinding> second;
  // Starting again while recording must leave exactly one live monitor and send the next capture
  // only to the new callback.
  rig.recorder.startRecording([&](const HotkeyBinding& binding) { second.push_back(binding); });
  EXPECT_EQ(rig.sources.live(SourceKind::localMonitor), 1);
  EXPECT_EQ(rig.sources.activations, 2);
  rig.press(keyDown(0));
  EXPECT_TRUE(rig.captured.empty());
  EXPECT_EQ(second.size(), 1u);
}

TEST(HotkeyRecorderController, WithoutALocalMonitorKeepsRecordingUntilCancelled) {
  Rig rig;
  // With no local monitor offered, the controller still reports recording, so only stopRecording
  // ends it.
  rig.sources.offers[SourceKind::localMonitor].available = false;
  rig.start();
  EXPECT_TRUE(rig.recorder.isRecording());
  rig.recorder.stopRecording();
  EXPECT_FALSE(rig.recorder.isRecording());
  EXPECT_TRUE(rig.captured.empty());
}

TEST(HotkeyRecorderController, PublishesEveryAssignmentOfIsRecording) {
  Rig rig;
  rig.start();
  // By the time startRecording returns, false then true have been published; the capture adds a
  // final false.
  EXPECT_EQ(rig.published, (std::vector{false, true}));
  rig.press(keyDown(0));
  EXPECT_EQ(rig.published, (std::vector{false, true, false}));
}

TEST(HotkeyRecorderController, GoingAwayRemovesItsMonitor) {
  FakeKeyEventSources sources;
  {
    // Destroying the recorder while it records must remove its monitor.
    HotkeyRecorderController recorder(sources);
    recorder.startRecording([](const HotkeyBinding&) {});
    EXPECT_EQ(sources.live(SourceKind::localMonitor), 1);
  }
  EXPECT_EQ(sources.live(SourceKind::localMonitor), 0);
}

}  // namespace
}  // namespace hushscribe
