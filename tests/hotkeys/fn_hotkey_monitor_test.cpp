/*
 * Drives an FnHotkeyMonitor on a FakeKeyEventSources desktop and checks the press and release
 * callbacks it makes, the sources it installs and removes, the watch it reports and what it logs.
 * A Rig owns the fake sources, the monitor built on them, and a list of callbacks tagged with the
 * index of the event being played, so expectations read like "press@2". A test calls start to
 * install sources, then play hands every event to the tap, the global monitor and the local
 * monitor at once. Offers on the fake are changed before start to refuse a source or hide Fn,
 * which makes the monitor watch Control + Option + Space in place of Fn.
 */
#include "hotkeys/fn_hotkey_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hotkeys/fake_key_event_sources.h"
#include "tests/hotkeys/key_event_builders.h"
#include "tests/support/log_capture.h"

namespace hushscribe {
namespace {

using testing::FakeKeyEventSources;
using testing::flagsChanged;
using testing::kCapsLock;
using testing::keyDown;
using testing::keyUp;
using testing::kNumericPad;
using testing::LogCapture;
using testing::SourceKind;
using Strings = std::vector<std::string>;

constexpr std::uint16_t kFn = 63, kShift = 56, kControl = 59, kOption = 58, kSpace = 49, kD = 2,
                        kA = 0, kF5 = 96;
constexpr std::uint64_t fnFlag = modifier::function;
constexpr std::uint64_t controlOption = modifier::control | modifier::option;
constexpr std::uint64_t commandShift = modifier::command | modifier::shift;

// The default binding is Fn alone, as the log test's "Watching the hotkey Fn" line shows.
const HotkeyBinding kFnBinding = HotkeyBinding::defaultBinding();
const HotkeyBinding kControlOptionSpace{HotkeyBinding::Kind::keyCombo, kSpace, 0xC0000,
                                        "Control + Option + Space"};
const HotkeyBinding kCommandShiftD{HotkeyBinding::Kind::keyCombo, kD, commandShift,
                                   "Shift + Command + D"};
const HotkeyBinding kFnF5{HotkeyBinding::Kind::keyCombo, kF5, fnFlag, "Fn + F5"};

// A monitor on a pretend desktop whose event tap sees Fn, and the callbacks it made: "press@2" is
// a press during the third event played.
struct Rig {
  Rig() = default;
  // configure runs on the sources before any start, so offers changed here govern the first
  // installation.
  explicit Rig(const std::function<void(FakeKeyEventSources&)>& configure) { configure(*sources); }

  // The tag prefixes each recorded call, so a test can tell which start's callbacks fired, as in
  // "again-release@1".
  void start(const HotkeyBinding& binding, const std::string& tag = "") {
    monitor.startMonitoring(
        binding, [this, tag] { calls.push_back(tag + "press@" + std::to_string(step)); },
        [this, tag] { calls.push_back(tag + "release@" + std::to_string(step)); });
  }
  // Every event reaches every installed keyboard source, as the same key does on a desktop.
  void play(const std::vector<KeyEvent>& events) {
    // step is a member so that callbacks fired during a delivery record the index of the event
    // being played; after play it equals the number of events.
    for (step = 0; step < static_cast<int>(events.size()); ++step) {
      sources->deliverEverywhere(events[static_cast<std::size_t>(step)]);
    }
  }

  // sources is declared before monitor, so it is built first and destroyed last, and the monitor's
  // sources can still remove themselves from a live fake when the monitor goes.
  std::shared_ptr<FakeKeyEventSources> sources = std::make_shared<FakeKeyEventSources>();
  FnHotkeyMonitor monitor{sources};
  Strings calls;
  int step = 0;
};

// Every event reaches three sources, so each expected list also checks that the monitor fires once
// per stroke, not once per source. A Fn press is only a flags change of the Fn key itself that
// carries the Fn flag; a held Fn releases as soon as Shift joins it, and the later Fn release then
// gives nothing.
TEST(FnHotkeyMonitor, TurnsWhatTheSourcesSeeIntoOnePressAndOneReleasePerStroke) {
  struct Case {
    const char* name;
    HotkeyBinding binding;
    std::vector<KeyEvent> events;
    Strings calls;
  };
  const Case cases[] = {
      {"Fn, seen by every source",
       kFnBinding,
       {flagsChanged(kFn, fnFlag), flagsChanged(kFn, 0)},
       {"press@0", "release@1"}},
      {"Shift joining a held Fn releases at once",
       kFnBinding,
       {flagsChanged(kFn, fnFlag), flagsChanged(kShift, fnFlag | modifier::shift),
        flagsChanged(kShift, fnFlag), flagsChanged(kFn, 0)},
       {"press@0", "release@1"}},
      {"the Fn bit on another modifier's change is no Fn press",
       kFnBinding,
       {flagsChanged(kShift, fnFlag | modifier::shift), flagsChanged(kShift, fnFlag)},
       {}},
      {"keys typed while Fn is held change nothing",
       kFnBinding,
       {flagsChanged(kFn, fnFlag), keyDown(kA, fnFlag), keyUp(kA, fnFlag), flagsChanged(kFn, 0)},
       {"press@0", "release@3"}},
      {"key events never press the Fn binding",
       kFnBinding,
       {keyDown(kFn, fnFlag), keyUp(kFn, 0), keyDown(kSpace, controlOption)},
       {}},
      {"events of other types are ignored", kFnBinding, {{KeyEventType::other, kFn, fnFlag}}, {}},
      {"auto-repeat presses once, and the key's release ends it after Control went first",
       kControlOptionSpace,
       {keyDown(kSpace, controlOption), keyDown(kSpace, controlOption),
        keyDown(kSpace, controlOption), flagsChanged(kControl, modifier::option),
        keyUp(kSpace, modifier::option)},
       {"press@0", "release@4"}},
      {"an extra Shift is another combination",
       kControlOptionSpace,
       {keyDown(kSpace, controlOption | modifier::shift),
        keyUp(kSpace, controlOption | modifier::shift)},
       {}},
      {"a missing modifier is another combination",
       kControlOptionSpace,
       {keyDown(kSpace, modifier::control), keyUp(kSpace, modifier::control)},
       {}},
      {"Caps Lock on still presses",
       kControlOptionSpace,
       {keyDown(kSpace, controlOption | kCapsLock), keyUp(kSpace, controlOption | kCapsLock)},
       {"press@0", "release@1"}},
      {"a combination with Fn needs Fn held; the numeric pad bit does not count",
       kFnF5,
       {keyDown(kF5), keyUp(kF5), keyDown(kF5, fnFlag | kNumericPad), keyUp(kF5, fnFlag)},
       {"press@2", "release@3"}},
      {"modifier changes neither press nor release a combination",
       kControlOptionSpace,
       {flagsChanged(kFn, fnFlag), keyDown(kSpace, controlOption),
        flagsChanged(kControl, modifier::option), flagsChanged(kOption, 0), keyUp(kSpace)},
       {"press@1", "release@4"}},
      {"other keys neither press nor release a combination",
       kControlOptionSpace,
       {keyUp(kSpace, controlOption), keyDown(kA, controlOption), keyDown(kSpace, controlOption),
        keyUp(kA, controlOption), keyUp(kSpace, controlOption)},
       {"press@2", "release@4"}},
      {"events of other types never press a combination",
       kControlOptionSpace,
       {{KeyEventType::other, kSpace, controlOption}},
       {}},
  };
  // A fresh Rig per case keeps the down state of one case from reaching the next.
  for (const auto& c : cases) {
    Rig rig;
    rig.start(c.binding);
    rig.play(c.events);
    EXPECT_EQ(rig.calls, c.calls) << c.name;
  }
}

// Restarting removes the old local, global and tap sources, then the shortcut, before installing
// new ones, so exactly one of each kind is live, and each start binds its combination as a
// shortcut.
TEST(FnHotkeyMonitor, RestartingReplacesEverySourceAndLeavesOneOfEachKind) {
  Rig rig;
  rig.start(kControlOptionSpace);
  rig.start(kCommandShiftD);
  EXPECT_EQ(rig.sources->journal,
            (Strings{"+tap", "+global", "+local", "+shortcut", "-local", "-global", "-tap",
                     "-shortcut", "+tap", "+global", "+local", "+shortcut"}));
  for (const auto kind : {SourceKind::eventTap, SourceKind::globalMonitor, SourceKind::localMonitor,
                          SourceKind::globalShortcut}) {
    EXPECT_EQ(rig.sources->live(kind), 1) << testing::sourceKindName(kind);
  }
  EXPECT_EQ(rig.sources->shortcutBindings, (std::vector{kControlOptionSpace, kCommandShiftD}));

  // The old Control + Option + Space at step 0 gives nothing; only the new Command + Shift + D at
  // step 1 presses.
  rig.play({keyDown(kSpace, controlOption), keyDown(kD, commandShift)});
  EXPECT_EQ(rig.calls, Strings{"press@1"}) << "the old combination is still watched";
}

// Fn binds no shortcut while the tap sees it, so stopping removes only the three keyboard sources.
// The binding, the callbacks and the down state survive the stop.
TEST(FnHotkeyMonitor, StoppingRemovesTheSourcesButKeepsBindingCallbacksAndDownState) {
  Rig rig;
  rig.start(kFnBinding);
  rig.play({flagsChanged(kFn, fnFlag)});
  rig.sources->journal.clear();

  rig.monitor.stopMonitoring();
  EXPECT_EQ(rig.sources->journal, (Strings{"-local", "-global", "-tap"}));
  EXPECT_TRUE(rig.monitor.hotkeyIsDown());
  EXPECT_EQ(rig.monitor.selectedHotkey(), kFnBinding);
  EXPECT_TRUE(rig.monitor.currentWatch().sources.empty());

  // Monitoring again, the held Fn's release still ends the stroke it began.
  rig.start(kFnBinding, "again-");
  // The second Fn press at step 0 makes no call because the monitor still counts the key as down;
  // only the release fires, through the callbacks of the second start.
  rig.play({flagsChanged(kFn, fnFlag), flagsChanged(kFn, 0)});
  EXPECT_EQ(rig.calls, (Strings{"press@0", "again-release@1"}));
}

// The monitor is destroyed without stopMonitoring, and no source of any kind may outlive it.
TEST(FnHotkeyMonitor, DestroyingTheMonitorRemovesEverySourceItInstalled) {
  auto sources = std::make_shared<FakeKeyEventSources>();
  auto monitor = std::make_unique<FnHotkeyMonitor>(sources);
  monitor->startMonitoring(
      kControlOptionSpace, [] {}, [] {});
  monitor.reset();
  for (const auto kind : {SourceKind::eventTap, SourceKind::globalMonitor, SourceKind::localMonitor,
                          SourceKind::globalShortcut}) {
    EXPECT_EQ(sources->live(kind), 0) << testing::sourceKindName(kind);
  }
}

// While the old stroke is down, the new binding's key-down at step 0 is no new press, and the old
// key's release at step 1 is no longer watched; the new key's release at step 2 ends the stroke,
// and its next key-down at step 3 presses.
TEST(FnHotkeyMonitor, ABindingChangedWhileDownStaysDownUntilTheNewBindingsRelease) {
  Rig rig;
  rig.start(kControlOptionSpace, "old-");
  rig.play({keyDown(kSpace, controlOption)});
  rig.start(kCommandShiftD, "new-");
  rig.play({keyDown(kD, commandShift), keyUp(kSpace, controlOption), keyUp(kD, commandShift),
            keyDown(kD, commandShift)});
  EXPECT_EQ(rig.calls, (Strings{"old-press@0", "new-release@2", "new-press@3"}));
}

// With one kind alone available, the monitor watches through it, and each delivery returns false,
// so no event is ever swallowed.
TEST(FnHotkeyMonitor, WorksThroughWhicheverSourceCouldBeInstalledAndNeverSwallows) {
  struct Case {
    SourceKind only;
    Strings watched;
  };
  const Case cases[] = {
      {SourceKind::localMonitor, {"this application's windows"}},
      {SourceKind::globalShortcut, {"desktop shortcut"}},
  };
  for (const auto& c : cases) {
    const std::string shown = testing::sourceKindName(c.only);
    Rig rig([&](FakeKeyEventSources& sources) {
      for (auto& [kind, offer] : sources.offers) offer.available = kind == c.only;
    });
    rig.start(kControlOptionSpace);
    EXPECT_EQ(rig.monitor.currentWatch().sources, c.watched) << shown;
    EXPECT_FALSE(rig.sources->deliver(c.only, keyDown(kSpace, controlOption))) << shown;
    EXPECT_FALSE(rig.sources->deliver(c.only, keyUp(kSpace, controlOption))) << shown;
    EXPECT_FALSE(rig.sources->deliver(c.only, keyDown(kA))) << shown;
    // Both calls show step 0 because deliver is called directly, not through play.
    EXPECT_EQ(rig.calls, (Strings{"press@0", "release@0"})) << shown;
  }
}

// Events 0 and 1 are a Fn stroke, 2 and 3 Control + Option + Space, 4 and 5 Command + Shift + D.
// The second HotkeyWatch field is true only where Fn is watched through a source that sees it, and
// the fourth only where the fallback stands in for Fn. A refused tap's ability to see Fn does not
// count, and Fn itself is never bound as a shortcut.
TEST(FnHotkeyMonitor, WatchesControlOptionSpaceWhileTheSelectedFnCannotBeSeen) {
  struct Case {
    const char* name;
    std::vector<SourceKind> seeingFn;
    std::vector<SourceKind> refused;
    HotkeyBinding binding;
    HotkeyWatch watch;
    std::vector<HotkeyBinding> shortcuts;
    Strings calls;  // for Fn, then Control + Option + Space, then Command + Shift + D
  };
  const Strings allFour{"evdev keyboards (2)", "XInput2", "this application's windows",
                        "desktop shortcut"};
  const Strings keyboards{"evdev keyboards (2)", "XInput2", "this application's windows"};
  const Case cases[] = {
      {"no source sees Fn",
       {},
       {},
       kFnBinding,
       {allFour, false, kControlOptionSpace, true},
       {kControlOptionSpace},
       {"press@2", "release@3"}},
      {"no source at all",
       {},
       {SourceKind::eventTap, SourceKind::globalMonitor, SourceKind::localMonitor,
        SourceKind::globalShortcut},
       kFnBinding,
       {{}, false, kControlOptionSpace, true},
       {kControlOptionSpace},
       {}},
      {"the global monitor sees Fn",
       {SourceKind::globalMonitor},
       {},
       kFnBinding,
       {keyboards, true, kFnBinding, false},
       {},
       {"press@0", "release@1"}},
      {"the Fn-seeing tap is refused",
       {SourceKind::eventTap},
       {SourceKind::eventTap},
       kFnBinding,
       {{"XInput2", "this application's windows", "desktop shortcut"},
        false,
        kControlOptionSpace,
        true},
       {kControlOptionSpace},
       {"press@2", "release@3"}},
      {"a recorded combination",
       {},
       {},
       kCommandShiftD,
       {allFour, false, kCommandShiftD, false},
       {kCommandShiftD},
       {"press@4", "release@5"}},
  };
  // Every offer is first made blind to Fn, so only the case's seeingFn kinds report it.
  for (const auto& c : cases) {
    Rig rig([&](FakeKeyEventSources& sources) {
      for (auto& [kind, offer] : sources.offers) offer.seesFnKey = false;
      for (const auto kind : c.seeingFn) sources.offers[kind].seesFnKey = true;
      for (const auto kind : c.refused) sources.offers[kind].available = false;
    });
    rig.start(c.binding);
    EXPECT_EQ(rig.monitor.currentWatch(), c.watch) << c.name;
    EXPECT_EQ(rig.monitor.selectedHotkey(), c.binding) << c.name << ": the selection stays";
    EXPECT_EQ(rig.sources->shortcutBindings, c.shortcuts) << c.name;
    rig.play({flagsChanged(kFn, fnFlag), flagsChanged(kFn, 0), keyDown(kSpace, controlOption),
              keyUp(kSpace, controlOption), keyDown(kD, commandShift), keyUp(kD, commandShift)});
    EXPECT_EQ(rig.calls, c.calls) << c.name;
  }
}

// Each start logs one "Watching the hotkey" line listing the descriptions of the installed
// sources. The first line lacks "desktop shortcut" because Fn binds no shortcut.
TEST(FnHotkeyMonitor, LogsWhatItWatchesEachTimeItStarts) {
  LogCapture log({"HotkeyMonitor"});
  Rig rig;
  rig.start(kFnBinding);
  EXPECT_TRUE(log.containsAt(spdlog::level::info,
                             "Watching the hotkey Fn through: evdev keyboards (2), XInput2, "
                             "this application's windows"));
  EXPECT_EQ(log.count("cannot be seen"), 0u);

  // Changing the offer affects only sources installed later; the restart reinstalls the tap blind
  // to Fn, which adds the fallback line before the watching line.
  rig.sources->offers[SourceKind::eventTap].seesFnKey = false;
  rig.start(kFnBinding);
  EXPECT_TRUE(log.containsAt(
      spdlog::level::info,
      "Fn cannot be seen in this session (no source reports it): watching Control + Option + "
      "Space instead; record a combination in the settings or join the input group to use Fn"));
  EXPECT_TRUE(log.containsAt(spdlog::level::info,
                             "Watching the hotkey Control + Option + Space through: evdev "
                             "keyboards (2), XInput2, this application's windows, desktop "
                             "shortcut"));
  EXPECT_EQ(log.count("Watching the hotkey"), 2u);
}

// With no sources, the explanation is a single line saying nothing can be watched and why.
TEST(HotkeyWatch, SaysSoWhenNothingCanBeWatched) {
  const HotkeyWatch watch{{}, false, kCommandShiftD, false};
  EXPECT_EQ(watch.explanation(),
            Strings{"Watching the hotkey Shift + Command + D through: nothing (no key event "
                    "source can be installed in this session)"});
}

}  // namespace
}  // namespace hushscribe
