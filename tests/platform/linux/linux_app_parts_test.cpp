/*
 * Tests how the Linux application parts are composed. `platformChoiceFromEnvironment` turns
 * HUSHSCRIBE_PLATFORM into a choice. `makeAppParts`, with the key sources `makeKeyEventSources`
 * gives for that choice, builds login items, recorder, hotkey monitor, HUD and transcribers. The
 * fixture points QSettings into a temporary home and writes an autostart entry under
 * XDG_CONFIG_HOME. The desktop parts should read that entry, while the null parts ignore it, stay
 * in development mode, record nothing and watch no keys.
 */
#include "platform/linux/linux_app_parts.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <algorithm>
#include <fstream>

#include "audio/recorder_error.h"
#include "tests/hotkeys/fake_key_event_sources.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"
#include "transcription/parakeet_transcriber.h"
#include "transcription/whisper_transcriber.h"
#include "ui/status_hud_controller.h"

namespace hushscribe {
namespace {

using testing::LogCapture;
using testing::ScopedEnvironment;
using testing::TemporaryFolder;

TEST(PlatformChoice, OnlyNullChoosesTheDoNothingParts) {
  struct Case {
    std::optional<std::string> value;
    PlatformChoice choice;
    bool warned;
  };
  // An unset, empty or "linux" value chooses the desktop silently. Only the exact string "null"
  // chooses the null parts. "NULL" shows the match is case-sensitive, and it and any other unknown
  // name fall back to the desktop with one warning.
  const Case cases[] = {
      {std::nullopt, PlatformChoice::linuxDesktop, false},
      {"", PlatformChoice::linuxDesktop, false},
      {"linux", PlatformChoice::linuxDesktop, false},
      {"null", PlatformChoice::null, false},
      {"NULL", PlatformChoice::linuxDesktop, true},
      {"headless", PlatformChoice::linuxDesktop, true},
  };
  for (const auto& c : cases) {
    const std::string shown = c.value.value_or("(unset)");
    ScopedEnvironment environment("HUSHSCRIBE_PLATFORM", c.value);
    LogCapture log({"App"});
    EXPECT_EQ(platformChoiceFromEnvironment(), c.choice) << shown;
    // Exactly one warning is expected for an unknown name and none otherwise.
    EXPECT_EQ(log.count("names no platform"), c.warned ? 1u : 0u) << shown;
  }
}

// The composition on a desktop whose user has launch at login switched on.
class AppPartsTest : public ::testing::Test {
 protected:
  AppPartsTest() {
    // Settings are written inside the temporary home.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((home.path() / "settings").string()));
    std::filesystem::create_directories(config / "autostart");
    // With this entry in place, the desktop's login items report launch at login as switched on.
    std::ofstream(config / "autostart/hushscribe.desktop")
        << "[Desktop Entry]\nType=Application\nName=Hushscribe\nExec=/usr/bin/hushscribe\n";
  }

  // The parts as main() composes them: the monitor over the platform's own key event sources.
  static AppModelParts partsFor(PlatformChoice platform) {
    return makeAppParts(platform, makeKeyEventSources(platform));
  }

  TemporaryFolder home;
  std::filesystem::path config = home.path() / "config";
  // Members are initialised in declaration order, so `config` must stay above this line to be set
  // before XDG_CONFIG_HOME is pointed at it.
  ScopedEnvironment environment{{"XDG_CONFIG_HOME", config.c_str()}};
};

TEST_F(AppPartsTest, TheLinuxDesktopReadsTheUsersDesktopAndStartsUpFully) {
  const AppModelParts parts = partsFor(PlatformChoice::linuxDesktop);
  EXPECT_FALSE(parts.developmentMode);
  EXPECT_TRUE(parts.loginItems->isEnabled()) << "the autostart entry is the user's choice";
}

TEST_F(AppPartsTest, TheNullPlatformLeavesTheDesktopAloneAndIsTheDevelopmentMode) {
  const AppModelParts parts = partsFor(PlatformChoice::null);
  EXPECT_TRUE(parts.developmentMode);
  EXPECT_FALSE(parts.loginItems->isEnabled()) << "the autostart folder was read";
  // The null recorder refuses to start by throwing `RecorderError`.
  EXPECT_THROW(parts.recorder->start(), RecorderError) << "a capture stream was opened";
}

// Which of the desktop's other sources come up depends on the session (an X display, read access
// to the keyboards); our own windows are always watched there.
TEST_F(AppPartsTest, TheDesktopsHotkeyMonitorWatchesOurWindowsAndTheNullOneNothing) {
  const AppModelParts desktopParts = partsFor(PlatformChoice::linuxDesktop);
  desktopParts.hotkeyMonitor->startMonitoring(
      HotkeyBinding::defaultBinding(), [] {}, [] {});
  // Other sources depend on the session, so only the Qt source, present on every desktop session,
  // is required in the list.
  const auto desktopSources = desktopParts.hotkeyMonitor->currentWatch().sources;
  EXPECT_TRUE(std::ranges::find(desktopSources, "Qt key events") != desktopSources.end());

  const AppModelParts nullParts = partsFor(PlatformChoice::null);
  nullParts.hotkeyMonitor->startMonitoring(
      HotkeyBinding::defaultBinding(), [] {}, [] {});
  // The null parts watch no sources and cannot see Fn. They report falling back from Fn to the
  // effective binding labelled "Control + Option + Space".
  const HotkeyWatch watch = nullParts.hotkeyMonitor->currentWatch();
  EXPECT_TRUE(watch.sources.empty());
  EXPECT_FALSE(watch.seesFnKey);
  EXPECT_TRUE(watch.fnFallback);
  EXPECT_EQ(watch.effectiveBinding.displayLabel, "Control + Option + Space");
}

TEST_F(AppPartsTest, TheHotkeyMonitorWatchesTheKeySourcesItIsGiven) {
  const auto sources = std::make_shared<testing::FakeKeyEventSources>();
  const AppModelParts parts = makeAppParts(PlatformChoice::linuxDesktop, sources);
  parts.hotkeyMonitor->startMonitoring(
      HotkeyBinding::defaultBinding(), [] {}, [] {});
  // Starting the monitor opened exactly one event tap and one local monitor on the fake sources it
  // was given.
  EXPECT_EQ(sources->live(testing::SourceKind::eventTap), 1);
  EXPECT_EQ(sources->live(testing::SourceKind::localMonitor), 1);
}

TEST_F(AppPartsTest, TheDesktopShowsTheFloatingHudAndTheNullPlatformNothing) {
  // The desktop's HUD is a `StatusHUDController`, and the null platform's is some other type.
  EXPECT_NE(dynamic_cast<StatusHUDController*>(partsFor(PlatformChoice::linuxDesktop).hud.get()),
            nullptr);
  EXPECT_EQ(dynamic_cast<StatusHUDController*>(partsFor(PlatformChoice::null).hud.get()), nullptr);
}

TEST_F(AppPartsTest, EachModelChoiceGetsItsEnginesTranscriber) {
  // Transcriber choice does not depend on the platform, so both platforms are checked the same
  // way.
  for (const PlatformChoice platform : {PlatformChoice::linuxDesktop, PlatformChoice::null}) {
    const AppModelParts parts = partsFor(platform);
    EXPECT_NE(std::dynamic_pointer_cast<ParakeetTranscriber>(
                  parts.makeTranscriber(ModelChoice::parakeet)),
              nullptr);
    // Each Whisper choice must produce a Whisper transcriber set to the matching model size, for
    // example whisperSmall giving `WhisperModelChoice::small`.
    for (const auto& [choice, size] :
         {std::pair{ModelChoice::whisperTiny, WhisperModelChoice::tiny},
          std::pair{ModelChoice::whisperBase, WhisperModelChoice::base},
          std::pair{ModelChoice::whisperSmall, WhisperModelChoice::small},
          std::pair{ModelChoice::whisperLarge, WhisperModelChoice::large}}) {
      const auto whisper =
          std::dynamic_pointer_cast<WhisperTranscriber>(parts.makeTranscriber(choice));
      ASSERT_NE(whisper, nullptr);
      EXPECT_EQ(whisper->modelChoice(), size);
    }
  }
}

}  // namespace
}  // namespace hushscribe
