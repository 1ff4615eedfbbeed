#include "app/hushscribe_app.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include "engines/common/logging.h"
#include "ui/settings_view.h"

namespace hushscribe {
namespace {

// A stand-in that gives the drop-down its size until the menu view exists.
QWidget* emptyMenuContent() {
  auto* content = new QWidget;
  content->setMinimumHeight(160);
  return content;
}

}  // namespace

HushscribeApp::HushscribeApp(AppModelParts modelParts,
                             std::unique_ptr<PreferenceStore> updaterPreferences,
                             std::shared_ptr<KeyEventSources> keySources)
    : developmentMode_(modelParts.developmentMode), keySources_(std::move(keySources)) {
  QApplication::setOrganizationName("Hushscribe");
  QApplication::setApplicationName("Hushscribe");
  QApplication::setApplicationDisplayName("Hushscribe");
  QApplication::setApplicationVersion(HUSHSCRIBE_VERSION);
  // Hushscribe lives in the tray: closing a window must never end it.
  QApplication::setQuitOnLastWindowClosed(false);

  appModel_ = std::make_unique<AppModel>(std::move(modelParts));
  updaterPreferences_ = std::move(updaterPreferences);
  updater_ = std::make_unique<UpdaterService>(*updaterPreferences_, HUSHSCRIBE_VERSION);
  if (!developmentMode_) updater_->start();

  menuBarItem_ = std::make_unique<MenuBarItem>();
  menuBarItem_->showStatus(appModel_->status().kind);
  connect(appModel_.get(), &AppModel::statusChanged, menuBarItem_.get(),
          [this] { menuBarItem_->showStatus(appModel_->status().kind); });
  connect(appModel_.get(), &AppModel::modelPreparationErrorChanged, menuBarItem_.get(), [this] {
    menuBarItem_->showModelPreparationError(
        QString::fromUtf8(displayName(appModel_->selectedModel())),
        QString::fromStdString(appModel_->modelPreparationError()));
  });
  dropDown_ = std::make_unique<DropDownWindow>(emptyMenuContent);
  settingsWindow_ = std::make_unique<SettingsWindow>([this] { return newSettingsView(); });

  connect(menuBarItem_.get(), &MenuBarItem::dropDownRequested, this, &HushscribeApp::openDropDown);
  connect(menuBarItem_.get(), &MenuBarItem::settingsRequested, this, &HushscribeApp::openSettings);
  connect(menuBarItem_.get(), &MenuBarItem::quitRequested, qApp, &QCoreApplication::quit);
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

void HushscribeApp::openDropDown() { dropDown_->showAt(menuBarItem_->iconGeometry()); }

void HushscribeApp::openSettings() { settingsWindow_->present(); }

QWidget* HushscribeApp::newSettingsView() const {
  return new SettingsView(*appModel_, *updater_, *keySources_,
                          {{HUSHSCRIBE_VERSION, HUSHSCRIBE_BUILD_NUMBER}, developmentMode_});
}

}  // namespace hushscribe
