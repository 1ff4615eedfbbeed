#include "app/linux_app_parts.h"

#include <QtGlobal>

#include "app/settings/qsettings_preference_store.h"
#include "app/unavailable_services.h"
#include "platform/linux/clipboard_pasteboard.h"
#include "platform/linux/xdg_autostart_login_items.h"

namespace hushscribe {

bool isDevelopmentMode() { return qEnvironmentVariableIsSet("XCTestConfigurationFilePath"); }

AppModelParts makeLinuxAppParts() {
  AppModelParts parts;
  parts.preferenceStore = std::make_unique<QSettingsPreferenceStore>();
  parts.loginItems = makeXdgAutostartLoginItems();
  parts.permissions = makeUnavailablePermissions();
  parts.inserter = makeUnavailableInserter();
  parts.recorder = makeUnavailableRecorder();
  parts.hotkeyMonitor = makeUnavailableHotkeyMonitor();
  parts.hud = makeUnavailableHUD();
  parts.modelUpdateChecker = makeUnavailableUpdateChecker();
  parts.modelUpdateDownloader = makeUnavailableUpdateDownloader();
  parts.pasteboard = std::make_unique<ClipboardPasteboard>();
  parts.makeTranscriber = makeUnavailableTranscriber;
  parts.developmentMode = isDevelopmentMode();
  return parts;
}

}  // namespace hushscribe
