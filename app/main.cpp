#include <QApplication>
#include <QSystemTrayIcon>

#include "app/app_model.h"
#include "app/linux_app_parts.h"
#include "engines/common/logging.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setOrganizationName("Hushscribe");
  QApplication::setApplicationName("Hushscribe");
  // Hushscribe lives in the tray: closing a window must never end it.
  QApplication::setQuitOnLastWindowClosed(false);

  hushscribe::AppModel model(hushscribe::makeLinuxAppParts());
  auto log = hushscribe::logging::logger("App");
  log->info("Hushscribe started: {}", model.status().text);

  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    log->warn(
        "No system tray is available on this desktop; Hushscribe has nothing to show and "
        "exits");
    return 0;
  }
  return QApplication::exec();
}
