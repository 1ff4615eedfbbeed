#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "hotkeys/hotkey_binding.h"
#include "hotkeys/hotkey_watch.h"
#include "hotkeys/trigger_mode.h"
#include "transcription/language_mode.h"
#include "transcription/model_choice.h"
#include "ui/app_status.h"
#include "ui/hud_appearance.h"

namespace hushscribe {

// What the menu and the settings window show of the application model and what they may ask of
// it. Every published field signals each assignment, even of an equal value, so a view redraws
// from the field's getter on its signal. Main thread only.
class AppViewModel : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Published state.
  virtual const AppStatus& status() const = 0;
  virtual const std::string& statusDetail() const = 0;
  virtual bool accessibilityEnabled() const = 0;
  virtual bool microphoneEnabled() const = 0;
  virtual const std::string& lastTranscript() const = 0;
  virtual const LanguageMode& selectedLanguageMode() const = 0;
  virtual ModelChoice selectedModel() const = 0;
  virtual bool addTrailingSpace() const = 0;
  virtual bool keepTemporaryAudio() const = 0;
  virtual const HotkeyBinding& selectedHotkey() const = 0;
  // What the hotkey monitor watches: it may differ from the selection when Fn cannot be seen.
  virtual HotkeyWatch hotkeyWatch() const = 0;
  virtual TriggerMode triggerMode() const = 0;
  virtual HUDStyle hudStyle() const = 0;
  virtual HUDPosition hudPosition() const = 0;
  virtual bool launchAtLogin() const = 0;
  // Why launch at login cannot be switched on as the program runs now; empty when it can.
  virtual const std::string& launchAtLoginUnavailableReason() const = 0;
  virtual bool isSelectedModelReady() const = 0;
  virtual bool isPreparingSelectedModel() const = 0;
  virtual bool modelUpdateAvailable() const = 0;
  // The description of the last failed background preparation of the selected model; empty again
  // once the user prepares the model or the selected model changes.
  virtual const std::string& modelPreparationError() const = 0;

  // Setters of the settings; each stores the value and applies its side effects.
  virtual void setSelectedLanguageMode(const LanguageMode& mode) = 0;
  virtual void setSelectedModel(ModelChoice model) = 0;
  virtual void setAddTrailingSpace(bool value) = 0;
  virtual void setKeepTemporaryAudio(bool value) = 0;
  virtual void setSelectedHotkey(const HotkeyBinding& binding) = 0;
  virtual void setTriggerMode(TriggerMode mode) = 0;
  virtual void setHudStyle(HUDStyle style) = 0;
  virtual void setHudPosition(HUDPosition position) = 0;
  virtual void setLaunchAtLogin(bool enabled) = 0;

  virtual void copyLatestTranscript() = 0;
  virtual void refreshIdleDetail() = 0;
  virtual void restartHotkeyMonitor() = 0;
  virtual void refreshPermissions(bool prompt) = 0;
  // Asks for the microphone; then runs `then` (on the main thread) if the model still exists.
  virtual void requestMicrophonePermission(std::function<void()> then) = 0;
  virtual void prepareSelectedModel() = 0;
  virtual void downloadModelUpdate() = 0;

 signals:
  void statusChanged();
  void statusDetailChanged();
  void accessibilityEnabledChanged();
  void microphoneEnabledChanged();
  void lastTranscriptChanged();
  void selectedLanguageModeChanged();
  void selectedModelChanged();
  void addTrailingSpaceChanged();
  void keepTemporaryAudioChanged();
  void selectedHotkeyChanged();
  // The monitor was restarted or its sources changed.
  void hotkeyWatchChanged();
  void triggerModeChanged();
  void hudStyleChanged();
  void hudPositionChanged();
  void launchAtLoginChanged();
  void isSelectedModelReadyChanged();
  void isPreparingSelectedModelChanged();
  void modelUpdateAvailableChanged();
  void modelPreparationErrorChanged();
};

}  // namespace hushscribe
