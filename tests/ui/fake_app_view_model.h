#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ui/app_view_model.h"

namespace hushscribe::testing {

// An application model for view tests: every getter reads a field the test may assign freely;
// the set... functions assign a field and signal it as the real model does; the model's own
// setters and operations are recorded by name in `calls` and change nothing but their field.
class FakeAppViewModel : public AppViewModel {
 public:
  // The state the getters read.
  AppStatus statusValue = AppStatus::idle("Ready");
  std::string statusDetailValue;
  bool accessibilityEnabledValue = true;
  bool microphoneEnabledValue = true;
  std::string lastTranscriptValue;
  LanguageMode selectedLanguageModeValue = LanguageMode::automatic();
  ModelChoice selectedModelValue = ModelChoice::parakeet;
  bool addTrailingSpaceValue = true;
  bool keepTemporaryAudioValue = false;
  HotkeyBinding selectedHotkeyValue = HotkeyBinding::defaultBinding();
  HotkeyWatch hotkeyWatchValue;
  TriggerMode triggerModeValue = TriggerMode::holdToTalk;
  HUDStyle hudStyleValue = HUDStyle::compact;
  HUDPosition hudPositionValue = HUDPosition::bottomLeft;
  bool launchAtLoginValue = false;
  bool isSelectedModelReadyValue = false;
  bool isPreparingSelectedModelValue = false;
  bool modelUpdateAvailableValue = false;
  std::string modelPreparationErrorValue;

  // The names of the setters and operations called, in order ("setSelectedModel",
  // "prepareSelectedModel", ...).
  std::vector<std::string> calls;
  // What requestMicrophonePermission was asked to run afterwards, for the test to run.
  std::vector<std::function<void()>> microphoneRequestContinuations;

  int callCount(const std::string& name) const {
    return int(std::count(calls.begin(), calls.end(), name));
  }

  // Published changes the real model makes on its own, as the test needs them.
  void setStatus(const AppStatus& value) {
    publish(statusValue, value, &FakeAppViewModel::statusChanged);
  }
  void setStatusDetail(const std::string& value) {
    publish(statusDetailValue, value, &FakeAppViewModel::statusDetailChanged);
  }
  void setAccessibilityEnabled(bool value) {
    publish(accessibilityEnabledValue, value, &FakeAppViewModel::accessibilityEnabledChanged);
  }
  void setMicrophoneEnabled(bool value) {
    publish(microphoneEnabledValue, value, &FakeAppViewModel::microphoneEnabledChanged);
  }
  void setLastTranscript(const std::string& value) {
    publish(lastTranscriptValue, value, &FakeAppViewModel::lastTranscriptChanged);
  }
  void setHotkeyWatch(const HotkeyWatch& value) {
    publish(hotkeyWatchValue, value, &FakeAppViewModel::hotkeyWatchChanged);
  }
  void setIsSelectedModelReady(bool value) {
    publish(isSelectedModelReadyValue, value, &FakeAppViewModel::isSelectedModelReadyChanged);
  }
  void setIsPreparingSelectedModel(bool value) {
    publish(isPreparingSelectedModelValue, value,
            &FakeAppViewModel::isPreparingSelectedModelChanged);
  }
  void setModelUpdateAvailable(bool value) {
    publish(modelUpdateAvailableValue, value, &FakeAppViewModel::modelUpdateAvailableChanged);
  }
  void setModelPreparationError(const std::string& value) {
    publish(modelPreparationErrorValue, value, &FakeAppViewModel::modelPreparationErrorChanged);
  }

  const AppStatus& status() const override { return statusValue; }
  const std::string& statusDetail() const override { return statusDetailValue; }
  bool accessibilityEnabled() const override { return accessibilityEnabledValue; }
  bool microphoneEnabled() const override { return microphoneEnabledValue; }
  const std::string& lastTranscript() const override { return lastTranscriptValue; }
  const LanguageMode& selectedLanguageMode() const override { return selectedLanguageModeValue; }
  ModelChoice selectedModel() const override { return selectedModelValue; }
  bool addTrailingSpace() const override { return addTrailingSpaceValue; }
  bool keepTemporaryAudio() const override { return keepTemporaryAudioValue; }
  const HotkeyBinding& selectedHotkey() const override { return selectedHotkeyValue; }
  HotkeyWatch hotkeyWatch() const override { return hotkeyWatchValue; }
  TriggerMode triggerMode() const override { return triggerModeValue; }
  HUDStyle hudStyle() const override { return hudStyleValue; }
  HUDPosition hudPosition() const override { return hudPositionValue; }
  bool launchAtLogin() const override { return launchAtLoginValue; }
  bool isSelectedModelReady() const override { return isSelectedModelReadyValue; }
  bool isPreparingSelectedModel() const override { return isPreparingSelectedModelValue; }
  bool modelUpdateAvailable() const override { return modelUpdateAvailableValue; }
  const std::string& modelPreparationError() const override { return modelPreparationErrorValue; }

  void setSelectedLanguageMode(const LanguageMode& mode) override {
    record("setSelectedLanguageMode", selectedLanguageModeValue, mode,
           &FakeAppViewModel::selectedLanguageModeChanged);
  }
  void setSelectedModel(ModelChoice model) override {
    record("setSelectedModel", selectedModelValue, model, &FakeAppViewModel::selectedModelChanged);
  }
  void setAddTrailingSpace(bool value) override {
    record("setAddTrailingSpace", addTrailingSpaceValue, value,
           &FakeAppViewModel::addTrailingSpaceChanged);
  }
  void setKeepTemporaryAudio(bool value) override {
    record("setKeepTemporaryAudio", keepTemporaryAudioValue, value,
           &FakeAppViewModel::keepTemporaryAudioChanged);
  }
  void setSelectedHotkey(const HotkeyBinding& binding) override {
    record("setSelectedHotkey", selectedHotkeyValue, binding,
           &FakeAppViewModel::selectedHotkeyChanged);
  }
  void setTriggerMode(TriggerMode mode) override {
    record("setTriggerMode", triggerModeValue, mode, &FakeAppViewModel::triggerModeChanged);
  }
  void setHudStyle(HUDStyle style) override {
    record("setHudStyle", hudStyleValue, style, &FakeAppViewModel::hudStyleChanged);
  }
  void setHudPosition(HUDPosition position) override {
    record("setHudPosition", hudPositionValue, position, &FakeAppViewModel::hudPositionChanged);
  }
  void setLaunchAtLogin(bool enabled) override {
    record("setLaunchAtLogin", launchAtLoginValue, enabled,
           &FakeAppViewModel::launchAtLoginChanged);
  }

  void copyLatestTranscript() override { calls.emplace_back("copyLatestTranscript"); }
  void refreshIdleDetail() override { calls.emplace_back("refreshIdleDetail"); }
  void restartHotkeyMonitor() override { calls.emplace_back("restartHotkeyMonitor"); }
  void refreshPermissions(bool prompt) override {
    calls.emplace_back(prompt ? "refreshPermissions(prompt)" : "refreshPermissions");
  }
  void requestMicrophonePermission(std::function<void()> then) override {
    calls.emplace_back("requestMicrophonePermission");
    microphoneRequestContinuations.push_back(std::move(then));
  }
  void prepareSelectedModel() override { calls.emplace_back("prepareSelectedModel"); }
  void downloadModelUpdate() override { calls.emplace_back("downloadModelUpdate"); }

 private:
  // Like the real model, every assignment signals, even of an equal value.
  template <typename T>
  void publish(T& field, const T& value, void (AppViewModel::*changed)()) {
    field = value;
    (this->*changed)();
  }

  template <typename T>
  void record(const char* name, T& field, const T& value, void (AppViewModel::*changed)()) {
    calls.emplace_back(name);
    publish(field, value, changed);
  }
};

}  // namespace hushscribe::testing
