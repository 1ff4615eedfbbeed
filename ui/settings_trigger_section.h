#pragma once

#include <QGroupBox>

#include "hotkeys/hotkey_recorder_controller.h"
#include "hotkeys/key_event_sources.h"
#include "ui/app_view_model.h"

class QLabel;
class QPushButton;

namespace hushscribe {

// The "Trigger" section of the settings form: the hotkey and how to change it, the trigger
// behaviour, and what the hotkey monitor can see in this session. It owns the recorder of new
// combinations for as long as the form is open.
class SettingsTriggerSection : public QGroupBox {
  Q_OBJECT

 public:
  // `keySources` must outlive the section.
  SettingsTriggerSection(AppViewModel& model, KeyEventSources& keySources,
                         QWidget* parent = nullptr);

  const HotkeyRecorderController& recorder() const { return recorder_; }

 private:
  void toggleRecording();
  void resetToFn();
  void showHotkey();
  void showRecorderState();
  void showTriggerMode();
  void showWatch();

  AppViewModel& model_;
  QLabel* hotkeyLabel_;
  QPushButton* recordButton_;
  QPushButton* resetButton_;
  QLabel* triggerText_;
  QLabel* hotkeyAdvice_;
  QLabel* recordingHint_;
  QLabel* watchText_;
  HotkeyRecorderController recorder_;
};

}  // namespace hushscribe
