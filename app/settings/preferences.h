#pragma once

#include <QDateTime>
#include <optional>
#include <string>

#include "app/settings/preference_store.h"
#include "hotkeys/hotkey_binding.h"
#include "hotkeys/trigger_mode.h"
#include "transcription/language_mode.h"
#include "transcription/model_choice.h"
#include "ui/hud_appearance.h"

namespace hushscribe {

// The user's settings, each with its default; reading the store gives the default for every
// missing or malformed value.
struct Settings {
  ModelChoice modelChoice = ModelChoice::parakeet;
  LanguageMode languageMode = LanguageMode::automatic();
  bool addTrailingSpace = true;
  bool keepTemporaryAudio = false;
  HotkeyBinding hotkeyBinding = HotkeyBinding::defaultBinding();
  TriggerMode triggerMode = TriggerMode::holdToTalk;
  HUDStyle hudStyle = HUDStyle::compact;
  HUDPosition hudPosition = HUDPosition::bottomLeft;
};

// Typed access to the preference keys. Reading never fails; writing stores the value at once.
class Preferences {
 public:
  explicit Preferences(PreferenceStore& store) : store_(store) {}

  Settings read() const;

  void writeModelChoice(ModelChoice choice);
  void writeLanguageMode(const LanguageMode& mode);
  void writeAddTrailingSpace(bool value);
  void writeKeepTemporaryAudio(bool value);
  // Stores the binding's JSON as byte data.
  void writeHotkeyBinding(const HotkeyBinding& binding);
  void writeTriggerMode(TriggerMode mode);
  void writeHudStyle(HUDStyle style);
  void writeHudPosition(HUDPosition position);

  // Only a stored date counts; anything else reads as absent.
  std::optional<QDateTime> lastModelUpdateCheckDate() const;
  void writeLastModelUpdateCheckDate(const QDateTime& date);
  std::optional<std::string> lastKnownParakeetModelSha() const;
  void writeLastKnownParakeetModelSha(const std::string& sha);

 private:
  std::optional<std::string> string(const char* key) const;
  void writeString(const char* key, std::string_view value);

  PreferenceStore& store_;
};

}  // namespace hushscribe
