/*
 * Assembles the Linux set of model parts: preference storage, autostart login items, permissions,
 * recording into temporary files through the capture recorder, hub update checks, Parakeet model
 * downloads and clipboard pasting. Text insertion, hotkeys and the HUD get the unavailable
 * services. One Parakeet engine worker is shared by the downloader and by every Parakeet
 * transcriber the factory makes.
 */
#include "app/linux_app_parts.h"

#include <QtGlobal>

#include "app/hub_model_update_checker.h"
#include "app/parakeet_model_update_downloader.h"
#include "app/settings/qsettings_preference_store.h"
#include "app/unavailable_services.h"
#include "audio/file_audio_recorder.h"
#include "engines/common/temporary_files.h"
#include "engines/parakeet/parakeet_engine_worker.h"
#include "platform/linux/clipboard_pasteboard.h"
#include "platform/linux/linux_permissions.h"
#include "platform/linux/pulse_capture_recorder.h"
#include "platform/linux/xdg_autostart_login_items.h"
#include "transcription/parakeet_transcriber.h"

namespace hushscribe {

namespace {

// Only the Parakeet choice gets a working transcriber, built on the shared engine worker; every
// other choice gets the unavailable transcriber for that choice.
std::shared_ptr<Transcriber> makeTranscriber(
    const std::shared_ptr<tidewell::ParakeetEngineWorker>& parakeet, ModelChoice choice) {
  if (choice == ModelChoice::parakeet) return std::make_shared<ParakeetTranscriber>(parakeet);
  return makeUnavailableTranscriber(choice);
}

}  // namespace

// True when that environment variable is set at all; its value is never read.
bool isDevelopmentMode() { return qEnvironmentVariableIsSet("XCTestConfigurationFilePath"); }

AppModelParts makeLinuxAppParts() {
  AppModelParts parts;
  parts.preferenceStore = std::make_unique<QSettingsPreferenceStore>();
  parts.loginItems = makeXdgAutostartLoginItems();
  parts.permissions = std::make_unique<LinuxPermissions>();
  parts.inserter = makeUnavailableInserter();
  // The recorder gets a function for its directory rather than a path, so the temporary directory
  // is looked up each time the function is called, along with the factory it uses to create
  // capture recorders.
  parts.recorder = std::make_unique<FileAudioRecorder>(
      [] { return files::userTemporaryDirectory() / "HushscribeRecordings"; },
      PulseCaptureRecorder::create);
  parts.hotkeyMonitor = makeUnavailableHotkeyMonitor();
  parts.hud = makeUnavailableHUD();
  parts.modelUpdateChecker = std::make_unique<HubModelUpdateChecker>();
  // One worker for the engine: an update never runs while its transcribers load or read the files.
  const auto parakeet = std::make_shared<tidewell::ParakeetEngineWorker>();
  parts.modelUpdateDownloader = std::make_unique<ParakeetModelUpdateDownloader>(parakeet);
  parts.pasteboard = std::make_unique<ClipboardPasteboard>();
  // The lambda holds its own shared reference to the worker, so the worker lives as long as the
  // parts keep this factory.
  parts.makeTranscriber = [parakeet](ModelChoice choice) {
    return makeTranscriber(parakeet, choice);
  };
  parts.developmentMode = isDevelopmentMode();
  return parts;
}

}  // namespace hushscribe
