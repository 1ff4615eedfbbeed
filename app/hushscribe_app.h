#pragma once

#include <QObject>
#include <memory>

#include "app/app_model.h"
#include "app/settings/preference_store.h"
#include "app/updater_service.h"
#include "hotkeys/key_event_sources.h"
#include "ui/drop_down_window.h"
#include "ui/menu_bar_item.h"
#include "ui/settings_window.h"

namespace hushscribe {

// The application: owns the application model and the updater for the life of the process, and
// shows them through the tray item, its drop-down window and the settings window.
class HushscribeApp : public QObject {
  Q_OBJECT

 public:
  // `updaterPreferences` is the preference store the updater keeps its settings in (the same one
  // the model's store writes to); `keySources` are the ones the model's hotkey monitor watches,
  // where the settings window records new combinations.
  HushscribeApp(AppModelParts modelParts, std::unique_ptr<PreferenceStore> updaterPreferences,
                std::shared_ptr<KeyEventSources> keySources);
  ~HushscribeApp() override;

  // Whether the desktop can show the tray item, the application's only way to be seen; when it
  // cannot, says so in the log. Asked before the application is created, so that a start on such a
  // desktop ends before the controller probes the microphone or the updater starts.
  static bool desktopHasTray();

  // Runs the event loop until the user quits.
  int run();

  AppModel& appModel() { return *appModel_; }
  UpdaterService& updater() { return *updater_; }
  MenuBarItem& menuBarItem() { return *menuBarItem_; }
  DropDownWindow& dropDown() { return *dropDown_; }
  SettingsWindow& settingsWindow() { return *settingsWindow_; }

  void openDropDown();
  void openSettings();
  // The menu's gear: closes the drop-down, opens the settings and brings the settings window
  // forward once the window manager has placed it.
  void openSettingsFromMenu();

 private:
  QWidget* newSettingsView() const;

  std::unique_ptr<AppModel> appModel_;
  std::unique_ptr<PreferenceStore> updaterPreferences_;
  bool developmentMode_;
  std::shared_ptr<KeyEventSources> keySources_;
  std::unique_ptr<UpdaterService> updater_;
  std::unique_ptr<MenuBarItem> menuBarItem_;
  std::unique_ptr<DropDownWindow> dropDown_;
  std::unique_ptr<SettingsWindow> settingsWindow_;
};

}  // namespace hushscribe
