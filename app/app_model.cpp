/*
 * Builds the application model from its injected parts and runs start-up, the settings setters and
 * the permission checks. The constructor reads the stored settings through Preferences, reads the
 * login-item state and creates a transcriber for the stored model choice. Unless development mode
 * is on, startUp then checks permissions, configures the HUD, starts the hotkey monitor, and
 * queues background model preparation and the update check. Each setter publishes the new value,
 * writes it to the store and then applies its effect. Callbacks from workers come back as
 * main-thread tasks through onMainThread.
 */
#include "app/app_model.h"

#include <QString>

#include "engines/common/logging.h"

namespace hushscribe {

// Members initialise in header order: parts_ comes first, so preferences_ can dereference
// parts_.preferenceStore after the move has emptied the argument.
AppModel::AppModel(AppModelParts parts, QObject* parent)
    : AppViewModel(parent),
      parts_(std::move(parts)),
      preferences_(*parts_.preferenceStore),
      settings_(preferences_.read()) {
  launchAtLogin_ = parts_.loginItems->isEnabled();
  launchAtLoginUnavailableReason_ = parts_.loginItems->unavailableReason();
  // Only created here; loading its model waits for startUp's background preparation.
  transcriber_ = parts_.makeTranscriber(settings_.modelChoice);

  // Returning here skips startUp, so no permission check, hotkey monitor, model preparation or
  // update check happens.
  if (parts_.developmentMode) {
    logging::logger("AppModel")->info("Development mode: start-up stops after creating objects");
    return;
  }
  startUp();
}

// Removes the files of dictations still recording or transcribing, unless the user keeps
// recordings.
AppModel::~AppModel() { discardUnfinishedRecordings(); }

void AppModel::startUp() {
  refreshPermissions(false);
  // Asks only while the system has no answer yet. Queued so the request runs from the event loop
  // after construction; the empty continuation means nothing follows the answer.
  if (parts_.permissions->microphoneAuthorization() == MicrophoneAuthorization::notDetermined) {
    QMetaObject::invokeMethod(
        this, [this] { requestMicrophonePermission({}); }, Qt::QueuedConnection);
  }
  parts_.hud->configure(settings_.hudPosition, settings_.hudStyle);
  // Idle detail with the selected binding's label; the monitor is not watching yet.
  refreshIdleDetail();
  restartHotkeyMonitor();
  // Again now that the monitor tells which binding it watches: Fn may have fallen back.
  refreshIdleDetail();
  // Background preparation is delayed, and the update check is queued, so start-up returns before
  // either runs.
  prepareSelectedModelInBackground();
  scheduleModelUpdateCheck();
}

void AppModel::showStatus(AppStatus status, std::string detail) {
  // The status line is what a user watches; the log keeps its sequence for a run that is traced.
  logging::logger("AppModel")->debug("Status: {}", status.text);
  // Status before detail, then both and the current speech level go to the HUD together.
  publish(status_, std::move(status), &AppModel::statusChanged);
  publish(statusDetail_, std::move(detail), &AppModel::statusDetailChanged);
  parts_.hud->update(status_, statusDetail_, currentSpeechLevel_);
}

void AppModel::refreshIdleDetail() {
  // Only an idle status gets this hint. After an error, changing the trigger mode leaves the
  // error's detail in place.
  if (status_.kind != AppStatus::Case::idle) return;
  const std::string trigger =
      settings_.triggerMode == TriggerMode::holdToTalk
          ? "Hold your chosen hotkey to record, then release it to stop."
          : "Press your chosen hotkey once to start, then press it again to stop.";
  // For example, press-to-toggle with a binding labelled F5 yields "Press your chosen hotkey once
  // to start, then press it again to stop. Current hotkey: F5."
  publish(statusDetail_, trigger + " Current hotkey: " + activeHotkeyLabel() + ".",
          &AppModel::statusDetailChanged);
}

std::string AppModel::activeHotkeyLabel() const {
  // While Fn cannot be seen the fallback's presses are the ones that count: the user must be told
  // those, not the key that does nothing.
  const HotkeyWatch watch = parts_.hotkeyMonitor->currentWatch();
  return watch.fnFallback ? watch.effectiveBinding.displayLabel
                          : settings_.hotkeyBinding.displayLabel;
}

void AppModel::restartHotkeyMonitor() {
  // The monitor may call these from any thread; onMainThread turns each call into a queued
  // main-thread task that is dropped once the model is gone.
  parts_.hotkeyMonitor->startMonitoring(settings_.hotkeyBinding,
                                        onMainThread<>([this] { handleHotkeyPress(); }),
                                        onMainThread<>([this] { handleHotkeyRelease(); }));
  // Emitted after each restart, because the watched binding may differ from the selected one.
  emit hotkeyWatchChanged();
}

void AppModel::copyLatestTranscript() {
  const QString trimmed = QString::fromStdString(lastTranscript_).trimmed();
  // An empty or whitespace-only transcript leaves the clipboard untouched and the status
  // unchanged.
  if (trimmed.isEmpty()) return;
  parts_.pasteboard->clearContents();
  parts_.pasteboard->setString(trimmed.toStdString());
  showStatus(AppStatus::idle("Copied to clipboard"), "Latest transcript copied to the clipboard.");
}

// Settings -------------------------------------------------------------------------------------

void AppModel::setSelectedLanguageMode(const LanguageMode& mode) {
  publish(settings_.languageMode, mode, &AppModel::selectedLanguageModeChanged);
  preferences_.writeLanguageMode(mode);
}

void AppModel::setSelectedModel(ModelChoice model) {
  publish(settings_.modelChoice, model, &AppModel::selectedModelChanged);
  preferences_.writeModelChoice(model);
  // Replacing resets readiness and clears the preparation error. Pending work for the old
  // transcriber then fails isStillSelected, and its results are ignored.
  replaceTranscriber();
  prepareSelectedModelInBackground();
}

void AppModel::setAddTrailingSpace(bool value) {
  publish(settings_.addTrailingSpace, value, &AppModel::addTrailingSpaceChanged);
  preferences_.writeAddTrailingSpace(value);
}

void AppModel::setKeepTemporaryAudio(bool value) {
  publish(settings_.keepTemporaryAudio, value, &AppModel::keepTemporaryAudioChanged);
  preferences_.writeKeepTemporaryAudio(value);
  // Turning keeping on needs nothing more; turning it off deletes every recording now or, while
  // dictations are in flight, from dictationEnded.
  if (value) return;
  // Recordings of dictations still under way are removed once the last of them has ended;
  // deleting them now would make those dictations fail.
  if (dictationsInFlight_ == 0) {
    parts_.recorder->deleteAllRecordings();
  } else {
    deleteAllWhenIdle_ = true;
  }
}

void AppModel::setSelectedHotkey(const HotkeyBinding& binding) {
  publish(settings_.hotkeyBinding, binding, &AppModel::selectedHotkeyChanged);
  preferences_.writeHotkeyBinding(binding);
  // Restart before refreshing, so the idle detail names the binding the new watch acts on,
  // including an Fn fallback.
  restartHotkeyMonitor();
  refreshIdleDetail();
}

void AppModel::setTriggerMode(TriggerMode mode) {
  publish(settings_.triggerMode, mode, &AppModel::triggerModeChanged);
  preferences_.writeTriggerMode(mode);
  refreshIdleDetail();
}

void AppModel::setHudStyle(HUDStyle style) {
  publish(settings_.hudStyle, style, &AppModel::hudStyleChanged);
  preferences_.writeHudStyle(style);
  parts_.hud->configure(settings_.hudPosition, settings_.hudStyle);
}

void AppModel::setHudPosition(HUDPosition position) {
  publish(settings_.hudPosition, position, &AppModel::hudPositionChanged);
  preferences_.writeHudPosition(position);
  parts_.hud->configure(settings_.hudPosition, settings_.hudStyle);
}

void AppModel::setLaunchAtLogin(bool enabled) {
  publish(launchAtLogin_, enabled, &AppModel::launchAtLoginChanged);
  try {
    parts_.loginItems->setEnabled(enabled);
  } catch (const std::exception& e) {
    // The switch keeps the user's choice until the next start reads the system's state again.
    logging::logger("AppModel")->warn("Login item change failed: {}", e.what());
  }
}

// Permissions ----------------------------------------------------------------------------------

void AppModel::refreshPermissions(bool prompt) {
  // prompt is forwarded to the accessibility check; startUp and each hotkey press pass false.
  publish(accessibilityEnabled_, parts_.permissions->isAccessibilityTrusted(prompt),
          &AppModel::accessibilityEnabledChanged);
  publish(microphoneEnabled_,
          parts_.permissions->microphoneAuthorization() == MicrophoneAuthorization::authorized,
          &AppModel::microphoneEnabledChanged);
}

void AppModel::requestMicrophonePermission(std::function<void()> then) {
  parts_.permissions->requestMicrophoneAccess(
      onMainThread<bool>([this, then = std::move(then)](bool granted) {
        publish(microphoneEnabled_, granted, &AppModel::microphoneEnabledChanged);
        if (!granted) {
          showStatus(AppStatus::error("Microphone access is required for dictation"),
                     "Check that a microphone is connected and that your sound settings let "
                     "Hushscribe record.");
        }
        // Runs whatever the answer was, so the continuation must check microphoneEnabled_ itself,
        // as the hotkey press does.
        if (then) then();
      }));
}

}  // namespace hushscribe
