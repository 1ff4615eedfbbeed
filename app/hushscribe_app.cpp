/*
 * Builds the application object: it sets the Qt application identity, creates the model and the
 * updater, then the tray item and the two windows, and wires their signals so that model changes
 * reach the tray and tray requests open windows or quit. The windows get factories rather than
 * views, so each view is built over the live model when a window needs one. The model and updater
 * are created before anything that connects to them or reads them.
 */
#include "app/hushscribe_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include "engines/common/logging.h"
#include "ui/menu_bar_view.h"
#include "ui/settings_view.h"
#include "ui/window_raising.h"

namespace hushscribe {

HushscribeApp::HushscribeApp(AppModelParts modelParts,
                             std::unique_ptr<PreferenceStore> updaterPreferences,
                             std::shared_ptr<KeyEventSources> keySources)
    : developmentMode_(modelParts.developmentMode), keySources_(std::move(keySources)) {
  QApplication::setOrganizationName("Hushscribe");
  QApplication::setApplicationName("Hushscribe");
  QApplication::setApplicationDisplayName("Hushscribe");
  // Ties our windows to the launcher entry, whose icon and name the desktop shows for them.
  QGuiApplication::setDesktopFileName("hushscribe");
  QApplication::setApplicationVersion(HUSHSCRIBE_VERSION);
  // Hushscribe lives in the tray: closing a window must never end it.
  QApplication::setQuitOnLastWindowClosed(false);

  appModel_ = std::make_unique<AppModel>(std::move(modelParts));
  updaterPreferences_ = std::move(updaterPreferences);
  updater_ = std::make_unique<UpdaterService>(*updaterPreferences_, HUSHSCRIBE_VERSION);
  // In development mode start() is never called, so no automatic check is ever scheduled, because
  // scheduleAutomaticCheck returns early until start() has run.
  if (!developmentMode_) updater_->start();

  menuBarItem_ = std::make_unique<MenuBarItem>();
  // Shows the current status once now; the connection below only reacts to later changes.
  menuBarItem_->showStatus(appModel_->status().kind);
  connect(appModel_.get(), &AppModel::statusChanged, menuBarItem_.get(),
          [this] { menuBarItem_->showStatus(appModel_->status().kind); });
  connect(appModel_.get(), &AppModel::modelPreparationErrorChanged, menuBarItem_.get(), [this] {
    menuBarItem_->showModelPreparationError(
        QString::fromUtf8(displayName(appModel_->selectedModel())),
        QString::fromStdString(appModel_->modelPreparationError()));
  });
  // The drop-down is handed a factory, not a view: each call builds a menu view over the model
  // whose gear goes through openSettingsFromMenu and whose quit ends the event loop.
  dropDown_ = std::make_unique<DropDownWindow>([this] {
    // Quitting needs nothing first: every setting is stored as it changes, and the objects the
    // application owns close down in order once the event loop has ended.
    return new MenuBarView(
        *appModel_, [this] { openSettingsFromMenu(); }, [] { QCoreApplication::quit(); });
  });
  // Like the drop-down, the settings window builds its view on demand through newSettingsView.
  settingsWindow_ = std::make_unique<SettingsWindow>([this] { return newSettingsView(); });

  connect(menuBarItem_.get(), &MenuBarItem::dropDownRequested, this, &HushscribeApp::openDropDown);
  connect(menuBarItem_.get(), &MenuBarItem::settingsRequested, this, &HushscribeApp::openSettings);
  connect(menuBarItem_.get(), &MenuBarItem::quitRequested, qApp, &QCoreApplication::quit);
  // Updater announcements become tray messages, and a click on one asks the updater to open the
  // release page it last announced, if it holds one.
  connect(updater_.get(), &UpdaterService::announcement, menuBarItem_.get(),
          &MenuBarItem::showMessage);
  connect(menuBarItem_.get(), &MenuBarItem::messageClicked, updater_.get(),
          &UpdaterService::openAnnouncedReleasePage);
  logging::logger("App")->info("Hushscribe {} started: {}", HUSHSCRIBE_VERSION,
                               appModel_->status().text);
}

HushscribeApp::~HushscribeApp() = default;

bool HushscribeApp::desktopHasTray() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) return true;
  logging::logger("App")->warn(
      "No system tray is available on this desktop; Hushscribe has nothing to show and "
      "exits");
  return false;
}

int HushscribeApp::run() { return QApplication::exec(); }

// Places the drop-down at the tray icon's on-screen geometry.
void HushscribeApp::openDropDown() { dropDown_->showAt(menuBarItem_->iconGeometry()); }

void HushscribeApp::openSettings() { settingsWindow_->present(); }

QWidget* HushscribeApp::newSettingsView() const {
  // The view reads and changes the model, the updater and the key sources by reference; they are
  // owned here and outlive the view.
  return new SettingsView(*appModel_, *updater_, *keySources_,
                          {{HUSHSCRIBE_VERSION, HUSHSCRIBE_BUILD_NUMBER}, developmentMode_});
}

void HushscribeApp::openSettingsFromMenu() {
  // The drop-down is hidden before the settings open, so the two are not shown together.
  dropDown_->hide();
  openSettings();
  bringLargestWindowForwardSoon();
}

}  // namespace hushscribe
