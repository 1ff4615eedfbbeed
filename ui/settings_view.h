#pragma once

#include <QPointer>
#include <QWidget>

#include "hotkeys/key_event_sources.h"
#include "ui/app_view_model.h"
#include "ui/language_picker_view.h"
#include "ui/settings_about_section.h"
#include "ui/updater_controls.h"

class QPushButton;
class QVBoxLayout;

namespace hushscribe {

struct SettingsViewOptions {
  AppVersion version;
  // Development builds never check for updates: the update controls are off.
  bool developmentMode = false;
};

// The content of the settings window: a form of eight sections ("Trigger", "HUD", "Language",
// "Model", "General", "Permissions", "Insertion", "About") whose controls write the application
// model and the updater at once and follow their changes. It scrolls when the screen is too short
// for it.
class SettingsView : public QWidget {
  Q_OBJECT

 public:
  // The model, the updater and the key sources must outlive the view.
  SettingsView(AppViewModel& model, UpdaterControls& updater, KeyEventSources& keySources,
               const SettingsViewOptions& options, QWidget* parent = nullptr);

  // The form's height, up to what the screen leaves room for.
  QSize sizeHint() const override;

  // The language sheet while it is open.
  LanguagePickerView* languagePicker() const { return languagePicker_; }

 private:
  QWidget* newHudSection();
  QWidget* newLanguageSection();
  QWidget* newModelSection();
  QWidget* newGeneralSection();
  QWidget* newPermissionsSection();
  QWidget* newInsertionSection();
  void openLanguagePicker();

  AppViewModel& model_;
  QWidget* form_;
  QPointer<LanguagePickerView> languagePicker_;
};

}  // namespace hushscribe
