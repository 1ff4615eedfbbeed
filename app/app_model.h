#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "app/login_item_service.h"
#include "app/model_updates.h"
#include "app/permissions_service.h"
#include "app/settings/preferences.h"
#include "audio/audio_recorder.h"
#include "hotkeys/hotkey_monitor.h"
#include "insertion/pasteboard.h"
#include "insertion/text_inserter.h"
#include "transcription/transcriber.h"
#include "ui/app_status.h"
#include "ui/app_view_model.h"
#include "ui/status_indicator.h"

namespace hushscribe {

using TranscriberFactory = std::function<std::shared_ptr<Transcriber>(ModelChoice)>;

// Everything AppModel works with, created by the caller in this order and owned by the model.
struct AppModelParts {
  std::unique_ptr<PreferenceStore> preferenceStore;
  std::unique_ptr<LoginItemService> loginItems;
  std::unique_ptr<PermissionsService> permissions;
  std::unique_ptr<TextInserter> inserter;
  std::unique_ptr<AudioRecorder> recorder;
  std::unique_ptr<HotkeyMonitor> hotkeyMonitor;
  std::unique_ptr<StatusIndicator> hud;
  std::unique_ptr<ModelUpdateChecker> modelUpdateChecker;
  std::unique_ptr<ModelUpdateDownloader> modelUpdateDownloader;
  std::unique_ptr<Pasteboard> pasteboard;
  TranscriberFactory makeTranscriber;
  // Development mode stops the start-up right after the objects exist.
  bool developmentMode = false;
};

// The application model: owns the settings, the observable state the views show and every worker
// object, and drives one dictation from hotkey press to inserted text. Lives on the main thread;
// every published field emits its change signal on each assignment, even of an equal value.
class AppModel : public AppViewModel {
  Q_OBJECT

 public:
  explicit AppModel(AppModelParts parts, QObject* parent = nullptr);
  ~AppModel() override;

  // Published state.
  const AppStatus& status() const override { return status_; }
  const std::string& statusDetail() const override { return statusDetail_; }
  bool accessibilityEnabled() const override { return accessibilityEnabled_; }
  bool microphoneEnabled() const override { return microphoneEnabled_; }
  const std::string& lastTranscript() const override { return lastTranscript_; }
  const LanguageMode& selectedLanguageMode() const override { return settings_.languageMode; }
  ModelChoice selectedModel() const override { return settings_.modelChoice; }
  bool addTrailingSpace() const override { return settings_.addTrailingSpace; }
  bool keepTemporaryAudio() const override { return settings_.keepTemporaryAudio; }
  const HotkeyBinding& selectedHotkey() const override { return settings_.hotkeyBinding; }
  // What the hotkey monitor watches: it may differ from the selection when Fn cannot be seen.
  HotkeyWatch hotkeyWatch() const override { return parts_.hotkeyMonitor->currentWatch(); }
  TriggerMode triggerMode() const override { return settings_.triggerMode; }
  HUDStyle hudStyle() const override { return settings_.hudStyle; }
  HUDPosition hudPosition() const override { return settings_.hudPosition; }
  bool launchAtLogin() const override { return launchAtLogin_; }
  const std::string& launchAtLoginUnavailableReason() const override {
    return launchAtLoginUnavailableReason_;
  }
  bool isSelectedModelReady() const override { return isSelectedModelReady_; }
  bool isPreparingSelectedModel() const override { return isPreparingSelectedModel_; }
  bool modelUpdateAvailable() const override { return modelUpdateAvailable_; }
  // The description of the last failed background preparation of the selected model; empty again
  // once the user prepares the model or the selected model changes.
  const std::string& modelPreparationError() const override { return modelPreparationError_; }

  bool isRecording() const { return isRecording_; }
  double currentSpeechLevel() const { return currentSpeechLevel_; }

  // Setters of the settings; each stores the value and applies its side effects.
  void setSelectedLanguageMode(const LanguageMode& mode) override;
  void setSelectedModel(ModelChoice model) override;
  void setAddTrailingSpace(bool value) override;
  void setKeepTemporaryAudio(bool value) override;
  void setSelectedHotkey(const HotkeyBinding& binding) override;
  void setTriggerMode(TriggerMode mode) override;
  void setHudStyle(HUDStyle style) override;
  void setHudPosition(HUDPosition position) override;
  void setLaunchAtLogin(bool enabled) override;

  // Dictation.
  void handleHotkeyPress();
  void handleHotkeyRelease();
  void finishRecording(bool fromSecondPress);
  void copyLatestTranscript() override;
  void refreshIdleDetail() override;
  void restartHotkeyMonitor() override;

  // Permissions.
  void refreshPermissions(bool prompt) override;
  // Asks for the microphone; then runs `then` (on the main thread) if the model still exists.
  void requestMicrophonePermission(std::function<void()> then) override;

  // Models.
  void prepareSelectedModel() override;
  void downloadModelUpdate() override;

 private:
  // One dictation from its recording's start to its insertion; keeps its own target so that an
  // earlier dictation still transcribing never touches a newer one's field or status.
  struct Dictation {
    std::uint64_t id = 0;
    std::optional<TextInsertionTarget> target;
    std::filesystem::path location;
    // When the user ended the recording; the stages after it are logged against it.
    std::chrono::steady_clock::time_point endedAt;
  };

  void startUp();
  // Results of preparing t for model m count only while both are still the current ones.
  bool isStillSelected(ModelChoice m, const std::weak_ptr<Transcriber>& t) const;
  void dictationEnded();
  void showStatus(AppStatus status, std::string detail);
  void startRecording();
  void stopAndTranscribe(Dictation dictation);
  void completeDictation(const Dictation& dictation, const Outcome<Transcript>& outcome);
  void finishDictation(const Dictation& dictation, const Outcome<Transcript>& outcome);
  void insertTranscript(const Dictation& dictation, const Transcript& transcript);
  // The recorder lost its input mid-recording: ends the dictation without transcribing it.
  void endFailedRecording(const std::string& description);
  bool isLatestDictation(const Dictation& dictation) const {
    return dictation.id == dictationCount_;
  }
  void deleteRecordingUnlessKept(const std::filesystem::path& location);
  void discardUnfinishedRecordings() noexcept;

  // The label of the binding whose presses the monitor acts on.
  std::string activeHotkeyLabel() const;

  void startSpeechLevelTimer();
  void stopSpeechLevelTimer();
  void sampleSpeechLevel();

  void replaceTranscriber();
  void prepareSelectedModelInBackground();
  void scheduleModelUpdateCheck();
  void recordModelRevision(const std::string& revision);
  void finishModelUpdate(const std::optional<std::string>& revision);

  // Wraps a completion so that it runs as a main-thread task, and only while the model exists.
  template <typename... Args>
  std::function<void(Args...)> onMainThread(
      std::type_identity_t<std::function<void(Args...)>> body);

  // Assigns a published field and emits its signal.
  template <typename T>
  void publish(T& field, T value, void (AppModel::*changed)());

  AppStatus status_ = AppStatus::idle("Ready for local dictation");
  std::string statusDetail_ = "Hold Fn while your cursor is in a text field.";
  bool accessibilityEnabled_ = false;
  bool microphoneEnabled_ = false;
  std::string lastTranscript_;
  bool launchAtLogin_ = false;
  std::string launchAtLoginUnavailableReason_;
  bool isSelectedModelReady_ = false;
  bool isPreparingSelectedModel_ = false;
  bool modelUpdateAvailable_ = false;
  std::string modelPreparationError_;

  AppModelParts parts_;
  Preferences preferences_;
  // The published settings, as read at start and kept in step with the store by the setters.
  Settings settings_;
  std::shared_ptr<Transcriber> transcriber_;
  // The transcriber of each dictation being transcribed, by dictation id. Held here rather than by
  // the completion: the transcriber's worker keeps the completion, and must not keep itself alive.
  std::map<std::uint64_t, std::shared_ptr<Transcriber>> transcribersInUse_;
  // The recording of each dictation being transcribed, by dictation id: quitting leaves them
  // untranscribed, and they must not outlive the program unless the user keeps recordings.
  std::map<std::uint64_t, std::filesystem::path> recordingsInTranscription_;
  std::optional<TextInsertionTarget> activeTarget_;
  bool isRecording_ = false;
  // The 90 ms tail between the stop request and the recorder's stop: a press now is ignored, since
  // the recorder still belongs to the dictation that is finishing.
  bool isFinishingRecording_ = false;
  std::uint64_t dictationCount_ = 0;
  // Inserting lets the main thread's events run while it waits for the field to show the text; a
  // dictation completing meanwhile waits here, so that two transcripts never go in at once.
  bool isCompletingDictation_ = false;
  std::deque<std::pair<Dictation, Outcome<Transcript>>> waitingCompletions_;
  // Dictations between recorder start and their end; their files must survive a "delete all".
  int dictationsInFlight_ = 0;
  bool deleteAllWhenIdle_ = false;
  QTimer* speechLevelTimer_ = nullptr;
  double currentSpeechLevel_ = 0;
};

template <typename... Args>
std::function<void(Args...)> AppModel::onMainThread(
    std::type_identity_t<std::function<void(Args...)>> body) {
  QPointer<AppModel> self(this);
  return [self, body = std::move(body)](Args... args) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, body, ... args = std::move(args)]() mutable {
          if (self) body(std::move(args)...);
        },
        Qt::QueuedConnection);
  };
}

template <typename T>
void AppModel::publish(T& field, T value, void (AppModel::*changed)()) {
  field = std::move(value);
  emit(this->*changed)();
}

}  // namespace hushscribe
