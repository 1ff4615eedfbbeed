/*
 * Gives view tests an AppViewModel whose state they control directly. Getters read from the public
 * fields, and publish assigns one field and emits its change signal. Setters journal their call
 * into calls and then publish, just as the views see the real model behave; operations only
 * journal. Microphone requests keep their completion for the test to run. FakeUpdaterControls
 * follows the same pattern for the updater.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/app_view_model.h"
#include "ui/updater_controls.h"

namespace hushscribe::testing {

// The application model as the views see it, with every published field in `fields` for a test to
// set (then `publish` signals it, as the real model does on each assignment). Setters assign and
// signal like the real ones and journal the call ("setHudStyle:waveform"); operations only
// journal themselves ("refreshPermissions:true").
class FakeAppViewModel final : public AppViewModel {
 public:
  // These defaults are what the views see before a test publishes anything.
  struct Fields {
    AppStatus status = AppStatus::idle("Ready for local dictation");
    std::string statusDetail = "Hold Fn while your cursor is in a text field.";
    bool accessibilityEnabled = false;
    bool microphoneEnabled = false;
    std::string lastTranscript;
    LanguageMode selectedLanguageMode = LanguageMode::automatic();
    ModelChoice selectedModel = ModelChoice::parakeet;
    bool addTrailingSpace = true;
    bool keepTemporaryAudio = false;
    HotkeyBinding selectedHotkey = HotkeyBinding::defaultBinding();
    HotkeyWatch hotkeyWatch;
    TriggerMode triggerMode = TriggerMode::holdToTalk;
    HUDStyle hudStyle = HUDStyle::compact;
    HUDPosition hudPosition = HUDPosition::bottomLeft;
    bool launchAtLogin = false;
    std::string launchAtLoginUnavailableReason;
    bool isSelectedModelReady = false;
    bool isPreparingSelectedModel = false;
    bool modelUpdateAvailable = false;
    std::string modelPreparationError;
  };

  Fields fields;
  // Journal of setter and operation calls in the order they happened, as "name" or
  // "name:argument".
  std::vector<std::string> calls;
  // The completions of microphone requests not answered yet.
  std::vector<std::function<void()>> pendingMicrophoneRequests;

  // Assigns a field and emits its signal.
  template <typename T, typename U>
  void publish(T Fields::*field, U&& value, void (AppViewModel::*changed)()) {
    // The field is assigned before the signal, so slots reading it through the getters already see
    // the new value.
    fields.*field = std::forward<U>(value);
    (this->*changed)();
  }

  int count(const std::string& call) const {
    // Counts exact matches only, so "refreshPermissions:true" and "refreshPermissions:false" are
    // counted apart.
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }

  // The getters return references into fields, so a published change is visible through a
  // reference taken earlier.
  const AppStatus& status() const override { return fields.status; }
  const std::string& statusDetail() const override { return fields.statusDetail; }
  bool accessibilityEnabled() const override { return fields.accessibilityEnabled; }
  bool microphoneEnabled() const override { return fields.microphoneEnabled; }
  const std::string& lastTranscript() const override { return fields.lastTranscript; }
  const LanguageMode& selectedLanguageMode() const override { return fields.selectedLanguageMode; }
  ModelChoice selectedModel() const override { return fields.selectedModel; }
  bool addTrailingSpace() const override { return fields.addTrailingSpace; }
  bool keepTemporaryAudio() const override { return fields.keepTemporaryAudio; }
  const HotkeyBinding& selectedHotkey() const override { return fields.selectedHotkey; }
  HotkeyWatch hotkeyWatch() const override { return fields.hotkeyWatch; }
  TriggerMode triggerMode() const override { return fields.triggerMode; }
  HUDStyle hudStyle() const override { return fields.hudStyle; }
  HUDPosition hudPosition() const override { return fields.hudPosition; }
  bool launchAtLogin() const override { return fields.launchAtLogin; }
  const std::string& launchAtLoginUnavailableReason() const override {
    return fields.launchAtLoginUnavailableReason;
  }
  bool isSelectedModelReady() const override { return fields.isSelectedModelReady; }
  bool isPreparingSelectedModel() const override { return fields.isPreparingSelectedModel; }
  bool modelUpdateAvailable() const override { return fields.modelUpdateAvailable; }
  const std::string& modelPreparationError() const override { return fields.modelPreparationError; }

  void setSelectedLanguageMode(const LanguageMode& mode) override {
    // The call is journaled before publishing, so a slot that calls another setter journals after
    // this one. The language is recorded by id, for example "setSelectedLanguageMode:de".
    calls.push_back("setSelectedLanguageMode:" + mode.id);
    publish(&Fields::selectedLanguageMode, mode, &AppViewModel::selectedLanguageModeChanged);
  }
  void setSelectedModel(ModelChoice model) override {
    // Journaled by raw value, for example "setSelectedModel:whisper-tiny".
    calls.push_back("setSelectedModel:" + std::string(rawValue(model)));
    publish(&Fields::selectedModel, model, &AppViewModel::selectedModelChanged);
  }
  void setAddTrailingSpace(bool value) override {
    calls.push_back("setAddTrailingSpace:" + flag(value));
    publish(&Fields::addTrailingSpace, value, &AppViewModel::addTrailingSpaceChanged);
  }
  void setKeepTemporaryAudio(bool value) override {
    calls.push_back("setKeepTemporaryAudio:" + flag(value));
    publish(&Fields::keepTemporaryAudio, value, &AppViewModel::keepTemporaryAudioChanged);
  }
  void setSelectedHotkey(const HotkeyBinding& binding) override {
    // The hotkey is journaled by its display label, not by its keys.
    calls.push_back("setSelectedHotkey:" + binding.displayLabel);
    publish(&Fields::selectedHotkey, binding, &AppViewModel::selectedHotkeyChanged);
  }
  void setTriggerMode(TriggerMode mode) override {
    calls.push_back("setTriggerMode:" + std::string(rawValue(mode)));
    publish(&Fields::triggerMode, mode, &AppViewModel::triggerModeChanged);
  }
  void setHudStyle(HUDStyle style) override {
    calls.push_back("setHudStyle:" + std::string(rawValue(style)));
    publish(&Fields::hudStyle, style, &AppViewModel::hudStyleChanged);
  }
  void setHudPosition(HUDPosition position) override {
    calls.push_back("setHudPosition:" + std::string(rawValue(position)));
    publish(&Fields::hudPosition, position, &AppViewModel::hudPositionChanged);
  }
  void setLaunchAtLogin(bool enabled) override {
    calls.push_back("setLaunchAtLogin:" + flag(enabled));
    publish(&Fields::launchAtLogin, enabled, &AppViewModel::launchAtLoginChanged);
  }

  // Operations change no field and emit no signal; they only journal.
  void copyLatestTranscript() override { calls.emplace_back("copyLatestTranscript"); }
  void refreshIdleDetail() override { calls.emplace_back("refreshIdleDetail"); }
  void restartHotkeyMonitor() override { calls.emplace_back("restartHotkeyMonitor"); }
  void refreshPermissions(bool prompt) override {
    calls.push_back("refreshPermissions:" + flag(prompt));
  }
  // The completion is kept rather than run, so a test decides when the request is answered by
  // invoking it.
  void requestMicrophonePermission(std::function<void()> then) override {
    calls.emplace_back("requestMicrophonePermission");
    pendingMicrophoneRequests.push_back(std::move(then));
  }
  void prepareSelectedModel() override { calls.emplace_back("prepareSelectedModel"); }
  void downloadModelUpdate() override { calls.emplace_back("downloadModelUpdate"); }

 private:
  // Formats booleans for the journal as "true" or "false".
  static std::string flag(bool value) { return value ? "true" : "false"; }
};

// The updater as the settings window sees it; same conventions as FakeAppViewModel.
class FakeUpdaterControls final : public UpdaterControls {
 public:
  // Starts able to check, with automatic checks off.
  bool canCheck = true;
  bool automaticChecks = false;
  std::vector<std::string> calls;

  void publishCanCheck(bool value) {
    // Assigned before the signal, so slots see the new value, as with publish above.
    canCheck = value;
    emit canCheckForUpdatesChanged();
  }

  bool canCheckForUpdates() const override { return canCheck; }
  bool automaticallyChecksForUpdates() const override { return automaticChecks; }
  void setAutomaticallyChecksForUpdates(bool enabled) override {
    // Journaled before the value changes and before the signal is emitted.
    calls.push_back(std::string("setAutomaticallyChecksForUpdates:") +
                    (enabled ? "true" : "false"));
    automaticChecks = enabled;
    emit automaticallyChecksForUpdatesChanged();
  }
  // Only journals; no check takes place and no field changes.
  void checkForUpdates() override { calls.emplace_back("checkForUpdates"); }
};

}  // namespace hushscribe::testing
