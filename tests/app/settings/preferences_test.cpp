#include "app/settings/preferences.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>

#include "app/settings/qsettings_preference_store.h"
#include "tests/support/memory_preference_store.h"

namespace hushscribe {
namespace {

using testing::MemoryPreferenceStore;

Settings readFrom(const QMap<QString, QVariant>& values) {
  MemoryPreferenceStore store;
  store.values = values;
  return Preferences(store).read();
}

TEST(Preferences, FreshStoreGivesDefaults) {
  const Settings s = readFrom({});
  EXPECT_EQ(s.modelChoice, ModelChoice::parakeet);
  EXPECT_EQ(s.languageMode, LanguageMode::automatic());
  EXPECT_TRUE(s.addTrailingSpace);
  EXPECT_FALSE(s.keepTemporaryAudio);
  EXPECT_EQ(s.hotkeyBinding, HotkeyBinding::defaultBinding());
  EXPECT_EQ(s.triggerMode, TriggerMode::holdToTalk);
  EXPECT_EQ(s.hudStyle, HUDStyle::compact);
  EXPECT_EQ(s.hudPosition, HUDPosition::bottomLeft);
}

TEST(Preferences, UnusableValuesGiveDefaults) {
  const Settings s = readFrom({
      {"modelChoice", "whisper-medium"},
      {"languageMode", "xx"},
      {"hotkeyBinding", QByteArray("not json")},
      {"triggerMode", "PressToToggle"},
      {"hudStyle", "Compact"},
      {"hudPosition", 3},
  });
  EXPECT_EQ(s.modelChoice, ModelChoice::parakeet);
  EXPECT_EQ(s.languageMode.id, "auto");
  EXPECT_EQ(s.hotkeyBinding, HotkeyBinding::defaultBinding());
  EXPECT_EQ(s.triggerMode, TriggerMode::holdToTalk);
  EXPECT_EQ(s.hudStyle, HUDStyle::compact);
  EXPECT_EQ(s.hudPosition, HUDPosition::bottomLeft);

  EXPECT_EQ(readFrom({{"languageMode", ""}}).languageMode.id, "auto");
  EXPECT_EQ(readFrom({{"hotkeyBinding", QByteArray(R"({"kind":"x","modifierFlagsRaw":0,)"
                                                   R"("displayLabel":"x"})")}})
                .hotkeyBinding,
            HotkeyBinding::defaultBinding());
  // Byte data is required: the same JSON as a string is not a stored binding.
  const HotkeyBinding combo{HotkeyBinding::Kind::keyCombo, 0, modifier::control, "Control + A"};
  EXPECT_EQ(readFrom({{"hotkeyBinding", QString::fromStdString(combo.toJson())}}).hotkeyBinding,
            HotkeyBinding::defaultBinding());
}

TEST(Preferences, BadBindingStaysInStoreUntilWritten) {
  MemoryPreferenceStore store;
  store.values["hotkeyBinding"] = QByteArray("garbage");
  Preferences preferences(store);
  EXPECT_EQ(preferences.read().hotkeyBinding, HotkeyBinding::defaultBinding());
  EXPECT_EQ(store.values["hotkeyBinding"], QByteArray("garbage"));
}

TEST(Preferences, ValidValuesAreRead) {
  const HotkeyBinding combo{HotkeyBinding::Kind::keyCombo, 49, modifier::control | modifier::option,
                            "Control + Option + Space"};
  const Settings s = readFrom({
      {"modelChoice", "whisper-small"},
      {"languageMode", "nl"},
      {"addTrailingSpace", false},
      {"keepTemporaryAudio", true},
      {"hotkeyBinding", QByteArray::fromStdString(combo.toJson())},
      {"triggerMode", "pressToToggle"},
      {"hudStyle", "waveform"},
      {"hudPosition", "topCenter"},
  });
  EXPECT_EQ(s.modelChoice, ModelChoice::whisperSmall);
  EXPECT_EQ(s.languageMode.title, "Dutch");
  EXPECT_FALSE(s.addTrailingSpace);
  EXPECT_TRUE(s.keepTemporaryAudio);
  EXPECT_EQ(s.hotkeyBinding, combo);
  EXPECT_EQ(s.triggerMode, TriggerMode::pressToToggle);
  EXPECT_EQ(s.hudStyle, HUDStyle::waveform);
  EXPECT_EQ(s.hudPosition, HUDPosition::topCenter);
}

TEST(Preferences, UpdateCheckDateCountsOnlyAsDate) {
  MemoryPreferenceStore store;
  Preferences preferences(store);
  EXPECT_EQ(preferences.lastModelUpdateCheckDate(), std::nullopt);
  store.values["lastModelUpdateCheckDate"] = "2026-01-01T00:00:00Z";
  EXPECT_EQ(preferences.lastModelUpdateCheckDate(), std::nullopt);
  const QDateTime when = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  preferences.writeLastModelUpdateCheckDate(when);
  EXPECT_EQ(preferences.lastModelUpdateCheckDate(), when);
}

// The real settings file: every value type must come back as the type it was written with.
TEST(QSettingsPreferenceStore, RoundTripsThroughTheSettingsFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());

  const HotkeyBinding combo{HotkeyBinding::Kind::keyCombo, 40, modifier::shift, "Shift + K"};
  const QDateTime when = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
  {
    QSettingsPreferenceStore store;
    Preferences preferences(store);
    preferences.writeModelChoice(ModelChoice::whisperLarge);
    preferences.writeLanguageMode(LanguageMode::lookup("uk"));
    preferences.writeAddTrailingSpace(false);
    preferences.writeKeepTemporaryAudio(true);
    preferences.writeHotkeyBinding(combo);
    preferences.writeTriggerMode(TriggerMode::pressToToggle);
    preferences.writeHudStyle(HUDStyle::off);
    preferences.writeHudPosition(HUDPosition::bottomRight);
    preferences.writeLastModelUpdateCheckDate(when);
    preferences.writeLastKnownParakeetModelSha("abc123");
  }
  QSettingsPreferenceStore reopened;
  Preferences preferences(reopened);
  const Settings s = preferences.read();
  EXPECT_EQ(s.modelChoice, ModelChoice::whisperLarge);
  EXPECT_EQ(s.languageMode.id, "uk");
  EXPECT_FALSE(s.addTrailingSpace);
  EXPECT_TRUE(s.keepTemporaryAudio);
  EXPECT_EQ(s.hotkeyBinding, combo);
  EXPECT_EQ(s.triggerMode, TriggerMode::pressToToggle);
  EXPECT_EQ(s.hudStyle, HUDStyle::off);
  EXPECT_EQ(s.hudPosition, HUDPosition::bottomRight);
  EXPECT_EQ(preferences.lastModelUpdateCheckDate(), when);
  EXPECT_EQ(preferences.lastKnownParakeetModelSha(), "abc123");
}

}  // namespace
}  // namespace hushscribe
