/*
 * Builds the Trigger group of the settings form and keeps it in step with AppViewModel: the
 * current hotkey with advice for its kind, the record and reset buttons, a trigger-mode picker,
 * and a text listing what the hotkey monitor can see. Recording goes through the owned
 * HotkeyRecorderController, which calls showRecorderState through the callback given at
 * construction. A recorded binding goes straight to the model, and the labels change only when the
 * model's signals come back. The constructor connects those signals first and then fills every
 * label once.
 */
#include "ui/settings_trigger_section.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include "ui/settings_form.h"

namespace hushscribe {

// Members are built in declaration order, so recordButton_ and recordingHint_ already exist when
// recorder_ is built with the callback that touches them.
SettingsTriggerSection::SettingsTriggerSection(AppViewModel& model, KeyEventSources& keySources,
                                               QWidget* parent)
    : QGroupBox("Trigger", parent),
      model_(model),
      hotkeyLabel_(new QLabel),
      recordButton_(new QPushButton),
      resetButton_(new QPushButton("Reset to Fn")),
      triggerText_(newExplanation({}, TextStyle::callout, ForegroundLevel::primary)),
      hotkeyAdvice_(newExplanation({})),
      recordingHint_(newExplanation({})),
      watchText_(newExplanation({})),
      recorder_(keySources, [this] { showRecorderState(); }) {
  setAccessibleName("Trigger");
  hotkeyLabel_->setObjectName("hotkeyLabel");
  QFont hotkeyFont = textStyleFont(TextStyle::callout);
  hotkeyFont.setWeight(QFont::Medium);
  hotkeyLabel_->setFont(hotkeyFont);
  auto* hotkeyRow = new QHBoxLayout;
  hotkeyRow->addWidget(new QLabel("Hotkey"));
  hotkeyRow->addStretch();
  hotkeyRow->addWidget(hotkeyLabel_);

  recordButton_->setObjectName("recordButton");
  // The prominent button of the section.
  recordButton_->setDefault(true);
  resetButton_->setObjectName("resetButton");
  resetButton_->setAccessibleName("Reset to Fn");
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  buttons->addWidget(recordButton_);
  buttons->addWidget(resetButton_);
  buttons->addStretch();

  // The picker writes the model directly; the explanation below it follows through
  // triggerModeChanged and showTriggerMode.
  auto* triggerMode =
      newBoundPicker("Trigger behavior", model_, &AppViewModel::triggerMode,
                     &AppViewModel::setTriggerMode, &AppViewModel::triggerModeChanged);
  triggerMode->setObjectName("triggerModePicker");
  auto* pickerRow = new QFormLayout;
  pickerRow->addRow("Trigger behavior", triggerMode);

  triggerText_->setObjectName("triggerText");
  hotkeyAdvice_->setObjectName("hotkeyAdvice");
  recordingHint_->setObjectName("recordingHint");
  watchText_->setObjectName("hotkeyWatchText");

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(hotkeyRow);
  layout->addLayout(buttons);
  layout->addLayout(pickerRow);
  layout->addWidget(triggerText_);
  layout->addWidget(hotkeyAdvice_);
  layout->addWidget(recordingHint_);
  layout->addWidget(watchText_);

  connect(recordButton_, &QPushButton::clicked, this, &SettingsTriggerSection::toggleRecording);
  connect(resetButton_, &QPushButton::clicked, this, &SettingsTriggerSection::resetToFn);
  connect(&model_, &AppViewModel::selectedHotkeyChanged, this, &SettingsTriggerSection::showHotkey);
  connect(&model_, &AppViewModel::triggerModeChanged, this,
          &SettingsTriggerSection::showTriggerMode);
  connect(&model_, &AppViewModel::hotkeyWatchChanged, this, &SettingsTriggerSection::showWatch);
  // The connections above fire only on later changes, so every label is filled once here.
  showHotkey();
  showRecorderState();
  showTriggerMode();
  showWatch();
}

// The model's setter stores the binding under "hotkeyBinding", restarts the hotkey monitor and
// refreshes the idle detail; doing either again here would restart the monitor twice (and ask the
// desktop's shortcut service to bind the combination twice).
void SettingsTriggerSection::toggleRecording() {
  // A second press while recording stops the recorder; only the callback passed to startRecording
  // writes the model.
  if (recorder_.isRecording()) {
    recorder_.stopRecording();
    return;
  }
  // The new binding reaches the label and the advice only through selectedHotkeyChanged, which
  // calls showHotkey.
  recorder_.startRecording(
      [this](const HotkeyBinding& binding) { model_.setSelectedHotkey(binding); });
}

void SettingsTriggerSection::resetToFn() {
  // Stopped first so that a recording still running cannot call its callback and replace the
  // default with a combination pressed afterwards.
  recorder_.stopRecording();
  model_.setSelectedHotkey(HotkeyBinding::defaultBinding());
}

void SettingsTriggerSection::showHotkey() {
  const HotkeyBinding& binding = model_.selectedHotkey();
  hotkeyLabel_->setText(QString::fromStdString(binding.displayLabel));
  hotkeyLabel_->setAccessibleName("Hotkey " + hotkeyLabel_->text());
  // Only keyCombo bindings get the combination advice; every other kind gets the Fn text.
  hotkeyAdvice_->setText(
      binding.kind == HotkeyBinding::Kind::keyCombo
          ? "Custom combinations with Control, Option, or Command are usually the most reliable "
            "on Linux."
          : "Fn remains the default and feels the most natural, but on Linux it is seen only "
            "through the keyboard devices, which needs membership of the input group.");
}

void SettingsTriggerSection::showRecorderState() {
  const bool recording = recorder_.isRecording();
  recordButton_->setText(recording ? "Press your shortcut now..." : "Record new hotkey");
  recordButton_->setAccessibleName(recordButton_->text());
  // While recording the hint explains how to enter or cancel a combination; otherwise it gives the
  // input-group advice.
  recordingHint_->setText(recording
                              ? "Press the key combination you want to use. Esc cancels."
                              : "If your chosen hotkey does not respond, add your user to the "
                                "input group so that Hushscribe can read the keyboard devices, "
                                "then log in again.");
}

void SettingsTriggerSection::showTriggerMode() {
  triggerText_->setText(model_.triggerMode() == TriggerMode::pressToToggle
                            ? "Press your chosen hotkey once to start, then press it again to stop."
                            : "Hold your chosen hotkey to record, then release it to stop.");
}

// Each line of the explanation becomes one sentence with a full stop added, one per text line:
// ["a", "b"] gives "a.\nb.", and an empty explanation empties the label.
void SettingsTriggerSection::showWatch() {
  QStringList sentences;
  for (const auto& line : model_.hotkeyWatch().explanation()) {
    sentences.append(QString::fromStdString(line) + ".");
  }
  watchText_->setText(sentences.join("\n"));
}

}  // namespace hushscribe
