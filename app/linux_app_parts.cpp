#include "app/linux_app_parts.h"

#include <QtGlobal>

#include "app/hub_model_update_checker.h"
#include "app/settings/qsettings_preference_store.h"
#include "app/unavailable_services.h"
#include "audio/file_audio_recorder.h"
#include "engines/common/temporary_files.h"
#include "platform/linux/clipboard_pasteboard.h"
#include "platform/linux/linux_permissions.h"
#include "platform/linux/pulse_capture_recorder.h"
#include "platform/linux/xdg_autostart_login_items.h"

namespace hushscribe {

bool isDevelopmentMode() { return qEnvironmentVariableIsSet("XCTestConfigurationFilePath"); }

AppModelParts makeLinuxAppParts() {
  AppModelParts parts;
  parts.preferenceStore = std::make_unique<QSettingsPreferenceStore>();
  parts.loginItems = makeXdgAutostartLoginItems();
  parts.permissions = std::make_unique<LinuxPermissions>();
  parts.inserter = makeUnavailableInserter();
  parts.recorder = std::make_unique<FileAudioRecorder>(
      [] { return files::userTemporaryDirectory() / "HushscribeRecordings"; },
      PulseCaptureRecorder::create);
  parts.hotkeyMonitor = makeUnavailableHotkeyMonitor();
  parts.hud = makeUnavailableHUD();
  parts.modelUpdateChecker = std::make_unique<HubModelUpdateChecker>();
  parts.modelUpdateDownloader = makeUnavailableUpdateDownloader();
  parts.pasteboard = std::make_unique<ClipboardPasteboard>();
  parts.makeTranscriber = makeUnavailableTranscriber;
  parts.developmentMode = isDevelopmentMode();
  return parts;
}

}  // namespace hushscribe
