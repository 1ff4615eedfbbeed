#pragma once

#include <QDateTime>
#include <optional>
#include <string>

#include "app/settings/hotkey_binding.h"
#include "app/settings/hud_appearance.h"
#include "app/settings/language_mode.h"
#include "app/settings/model_choice.h"
#include "app/settings/preference_store.h"
#include "app/settings/trigger_mode.h"

namespace hushscribe {

// The user's settings as read at start; every missing or malformed value gives its default.
struct StoredSettings {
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

  StoredSettings read() const;

  void writeModelChoice(ModelChoice choice);
  void writeLanguageMode(const LanguageMode& mode);
  void writeAddTrailingSpace(bool value);
  void writeKeepTemporaryAudio(bool value);
  // Stores the binding's JSON as byte data.
  void writeHotkeyBinding(const HotkeyBinding& binding);
  void writeTriggerMode(TriggerMode mode);
  void writeHUDStyle(HUDStyle style);
  void writeHUDPosition(HUDPosition position);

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
