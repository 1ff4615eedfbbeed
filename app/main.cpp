/*
 * A standalone entry point: it builds the application model with working preference storage, hub
 * update checks and clipboard pasting, and every other service unavailable. It logs the model's
 * status, then runs the event loop only if the desktop has a system tray. No tray item or window
 * is created here.
 */
#include <QApplication>
#include <QSystemTrayIcon>

#include "app/app_model.h"
#include "app/hub_model_update_checker.h"
#include "app/settings/qsettings_preference_store.h"
#include "app/unavailable_services.h"
#include "engines/common/logging.h"
#include "platform/linux/clipboard_pasteboard.h"

namespace {

// The test harness of the original platform marks development runs with this variable.
bool isDevelopmentMode() { return qEnvironmentVariableIsSet("XCTestConfigurationFilePath"); }

hushscribe::AppModelParts makeParts() {
  using namespace hushscribe;
  AppModelParts parts;
  parts.preferenceStore = std::make_unique<QSettingsPreferenceStore>();
  parts.loginItems = makeUnavailableLoginItems();
  parts.permissions = makeUnavailablePermissions();
  parts.inserter = makeUnavailableInserter();
  parts.recorder = makeUnavailableRecorder();
  parts.hotkeyMonitor = makeUnavailableHotkeyMonitor();
  parts.hud = makeUnavailableHUD();
  parts.modelUpdateChecker = std::make_unique<HubModelUpdateChecker>();
  parts.modelUpdateDownloader = makeUnavailableUpdateDownloader();
  parts.pasteboard = std::make_unique<ClipboardPasteboard>();
  // The function itself serves as the transcriber factory, so every model choice gets an
  // unavailable transcriber.
  parts.makeTranscriber = makeUnavailableTranscriber;
  parts.developmentMode = isDevelopmentMode();
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setOrganizationName("Hushscribe");
  QApplication::setApplicationName("Hushscribe");
  // Hushscribe lives in the tray: closing a window must never end it.
  QApplication::setQuitOnLastWindowClosed(false);

  // The model is built, and its status logged, before the tray check below, so all its parts are
  // created even on a desktop where the program then exits.
  hushscribe::AppModel model(makeParts());
  auto log = hushscribe::logging::logger("App");
  log->info("Hushscribe started: {}", model.status().text);

  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    log->warn(
        "No system tray is available on this desktop; Hushscribe has nothing to show and "
        "exits");
    // A desktop without a tray ends the program with status 0, not an error code.
    return 0;
  }
  return QApplication::exec();
}
