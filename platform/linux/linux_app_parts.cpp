/*
 * Builds the program from the platform's parts. It reads the platform choice from the environment,
 * makes the key event sources once and fills AppModelParts, taking the do-nothing parts for the
 * desktop-facing pieces when the platform is null. The preference store, hotkey monitor and model
 * update checker are built the same way on both platforms. The engine workers are made once in
 * makeAppParts: the Parakeet worker is shared by the update downloader and by every Parakeet
 * transcriber, and one SerialWorker is shared by every Whisper transcriber through the
 * makeTranscriber function object.
 */
#include "platform/linux/linux_app_parts.h"

#include <QtGlobal>

#include "app/hub_model_update_checker.h"
#include "app/parakeet_model_update_downloader.h"
#include "app/settings/qsettings_preference_store.h"
#include "audio/file_audio_recorder.h"
#include "engines/common/files/temporary_files.h"
#include "engines/common/logging.h"
#include "engines/parakeet/parakeet_engine_worker.h"
#include "hotkeys/fn_hotkey_monitor.h"
#include "platform/linux/clipboard_pasteboard.h"
#include "platform/linux/keyboard/linux_key_event_sources.h"
#include "platform/linux/linux_permissions.h"
#include "platform/linux/linux_text_inserter.h"
#include "platform/linux/pulse_capture_recorder.h"
#include "platform/linux/x11_panel_hints.h"
#include "platform/linux/xdg_autostart_login_items.h"
#include "platform/null/null_desktop_parts.h"
#include "transcription/parakeet_transcriber.h"
#include "transcription/whisper_transcriber.h"
#include "ui/status_hud_controller.h"

namespace hushscribe {

namespace {

constexpr const char* kPlatformVariable = "HUSHSCRIBE_PLATFORM";

// The workers the engines run on, each shared by the transcribers of its engine.
struct EngineWorkers {
  std::shared_ptr<parakeet::ParakeetEngineWorker> parakeet;
  std::shared_ptr<SerialWorker> whisper;
};

// A choice that has a Whisper size gets a WhisperTranscriber of that size; any other choice gets
// Parakeet. Each call makes a new transcriber on a shared worker.
std::shared_ptr<Transcriber> makeTranscriber(const EngineWorkers& workers, ModelChoice choice) {
  if (const auto size = whisperSize(choice)) {
    return std::make_shared<WhisperTranscriber>(*size, workers.whisper);
  }
  return std::make_shared<ParakeetTranscriber>(workers.parakeet);
}

// The directory is passed as a function, so the path is worked out when the recorder calls it and
// not when the recorder is made.
std::unique_ptr<AudioRecorder> makeLinuxRecorder() {
  return std::make_unique<FileAudioRecorder>(
      [] { return files::userTemporaryDirectory() / "HushscribeRecordings"; },
      PulseCaptureRecorder::create);
}

}  // namespace

// The comparison is exact and case-sensitive: "null" gives the null platform, unset, "" or "linux"
// give the desktop without a message, and "Null" logs a warning and gives the desktop.
PlatformChoice platformChoiceFromEnvironment() {
  const QString name = qEnvironmentVariable(kPlatformVariable);
  if (name == "null") return PlatformChoice::null;
  if (!name.isEmpty() && name != "linux") {
    logging::logger("App")->warn("{}={} names no platform; using the Linux desktop",
                                 kPlatformVariable, name.toStdString());
  }
  return PlatformChoice::linuxDesktop;
}

std::shared_ptr<KeyEventSources> makeKeyEventSources(PlatformChoice platform) {
  if (platform == PlatformChoice::null) return makeNullKeyEventSources();
  return std::make_shared<LinuxKeyEventSources>();
}

// keySources is moved into the hotkey monitor; the caller keeps its own copy of the shared pointer
// for its other users.
AppModelParts makeAppParts(PlatformChoice platform, std::shared_ptr<KeyEventSources> keySources) {
  const bool nullPlatform = platform == PlatformChoice::null;
  AppModelParts parts;
  parts.preferenceStore = std::make_unique<QSettingsPreferenceStore>();
  parts.loginItems = nullPlatform ? makeNullLoginItems() : makeXdgAutostartLoginItems();
  parts.permissions = nullPlatform ? makeNullPermissions() : std::make_unique<LinuxPermissions>();
  parts.inserter = nullPlatform ? makeNullInserter() : makeLinuxTextInserter();
  parts.recorder = nullPlatform ? makeNullRecorder() : makeLinuxRecorder();
  parts.hotkeyMonitor = std::make_unique<FnHotkeyMonitor>(std::move(keySources));
  parts.hud = nullPlatform ? makeNullHud()
                           : std::make_unique<StatusHUDController>(mainQueueScheduler(),
                                                                   x11HudWindowSystem());
  parts.modelUpdateChecker = std::make_unique<HubModelUpdateChecker>();
  // One worker for the engine: an update never runs while its transcribers load or read the files.
  const auto parakeetEngine = std::make_shared<parakeet::ParakeetEngineWorker>();
  parts.modelUpdateDownloader = std::make_unique<ParakeetModelUpdateDownloader>(parakeetEngine);
  parts.pasteboard = nullPlatform ? makeNullPasteboard() : std::make_unique<ClipboardPasteboard>();
  // Whisper transcribers take turns too: two sizes never download or run at the same time.
  parts.makeTranscriber = [workers =
                               EngineWorkers{parakeetEngine, std::make_shared<SerialWorker>()}](
                              ModelChoice choice) { return makeTranscriber(workers, choice); };
  // The null platform is also the development mode.
  parts.developmentMode = nullPlatform;
  return parts;
}

}  // namespace hushscribe
