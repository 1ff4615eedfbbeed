/*
 * Builds the settings window's content: a vertical form of group boxes inside a frameless scroll
 * area, each control bound to AppViewModel or UpdaterControls so that changing it writes the model
 * and a model signal redraws it. The Trigger and About sections are classes of their own; the
 * others are built by member functions whose lambdas capture this, so the view must outlive them,
 * which holds because it owns them. sizeHint caps the height at what the screen leaves and the
 * scroll area takes over beyond that. The language picker is made on demand and tracked through a
 * QPointer.
 */
#include "ui/settings_view.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/settings_form.h"
#include "ui/settings_trigger_section.h"

namespace hushscribe {
namespace {

// Width and height in pixels of the check or cross beside each permission.
constexpr int kStatusSymbolSize = 16;
// Room the window frame and the window's own margins take from the screen's height.
constexpr int kScreenReserve = 120;

// Green for a granted permission, red for a missing one.
const QColor kGrantedColor(0x2e, 0xa0, 0x43);
const QColor kMissingColor(0xd7, 0x3a, 0x49);

// "Accessibility  Granted" with a green check, or "Missing" with a red cross.
QWidget* newPermissionRow(const QString& name, AppViewModel& model,
                          bool (AppViewModel::*granted)() const, void (AppViewModel::*changed)()) {
  auto* row = new QWidget;
  row->setObjectName(name + "Permission");
  auto* symbol = new QLabel;
  symbol->setObjectName("symbol");
  auto* state = new QLabel;
  state->setObjectName("state");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(symbol);
  layout->addWidget(new QLabel(name));
  layout->addStretch();
  layout->addWidget(state);

  // Copies the label pointers and member-function pointers and refers to the model; the row is the
  // context of the connection, so the lambda stops firing once the row is destroyed.
  const auto show = [=, &model] {
    const bool isGranted = (model.*granted)();
    const QString symbolName = isGranted ? "checkmark.circle.fill" : "xmark.circle";
    // The symbol's name is kept as a property as well, so the state can be read even when
    // tintedSymbol returns a null pixmap.
    symbol->setProperty("symbol", symbolName);
    symbol->setPixmap(
        tintedSymbol(symbolName, isGranted ? kGrantedColor : kMissingColor, kStatusSymbolSize));
    state->setText(isGranted ? "Granted" : "Missing");
    row->setAccessibleName(name + " " + state->text());
  };
  show();
  QObject::connect(&model, changed, row, show);
  return row;
}

QPushButton* newButton(const QString& text) {
  auto* button = new QPushButton(text);
  button->setAccessibleName(text);
  return button;
}

}  // namespace

SettingsView::SettingsView(AppViewModel& model, UpdaterControls& updater,
                           KeyEventSources& keySources, const SettingsViewOptions& options,
                           QWidget* parent)
    : QWidget(parent), model_(model), form_(new QWidget) {
  setAccessibleName("Settings");
  auto* form = new QVBoxLayout(form_);
  form->setContentsMargins(0, 0, 0, 0);
  // Each section is created without a parent; adding it to the layout makes it a child of form_.
  form->addWidget(new SettingsTriggerSection(model_, keySources));
  form->addWidget(newHudSection());
  form->addWidget(newLanguageSection());
  form->addWidget(newModelSection());
  form->addWidget(newGeneralSection());
  form->addWidget(newPermissionsSection());
  form->addWidget(newInsertionSection());
  form->addWidget(new SettingsAboutSection(updater, options.version, options.developmentMode));
  // Sections keep their own height in a taller window.
  form->addStretch();

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The form is stretched to the viewport's width, and with the horizontal bar off it only ever
  // scrolls vertically.
  scroll->setWidgetResizable(true);
  // Tab goes from control to control; the area scrolls to show the one that has the focus.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidget(form_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
}

// For example, a screen with 900 pixels of available height leaves 780, so a form 1000 pixels tall
// gets 780 and one 600 tall keeps 600. Without a screen the room equals the form's own height, so
// the hint is the form's size.
QSize SettingsView::sizeHint() const {
  const QScreen* screen = this->screen();
  const int room = screen != nullptr ? screen->availableGeometry().height() - kScreenReserve
                                     : form_->sizeHint().height();
  return {form_->sizeHint().width(), std::min(form_->sizeHint().height(), room)};
}

QWidget* SettingsView::newHudSection() {
  auto* section = newSettingsSection("HUD");
  auto* pickers = new QFormLayout;
  auto* style = newBoundPicker("Display", model_, &AppViewModel::hudStyle,
                               &AppViewModel::setHudStyle, &AppViewModel::hudStyleChanged);
  style->setObjectName("hudStylePicker");
  auto* position = newBoundPicker("Position", model_, &AppViewModel::hudPosition,
                                  &AppViewModel::setHudPosition, &AppViewModel::hudPositionChanged);
  position->setObjectName("hudPositionPicker");
  pickers->addRow("Display", style);
  pickers->addRow("Position", position);
  auto* layout = new QVBoxLayout(section);
  layout->addLayout(pickers);
  layout->addWidget(newExplanation(
      "Off hides the HUD. Compact shows only the core status. Waveform adds an animated speech "
      "indicator while recording. Expanded also shows extra detail."));
  return section;
}

QWidget* SettingsView::newLanguageSection() {
  auto* section = newSettingsSection("Language");
  auto* button = new QPushButton;
  button->setObjectName("languageButton");
  // Runs now and on every selectedLanguageModeChanged; the button is the connection's context, so
  // the lambda ends with it.
  const auto show = [this, button] {
    button->setText(QString::fromStdString(model_.selectedLanguageMode().title));
    button->setAccessibleName("Transcription language " + button->text());
  };
  show();
  connect(&model_, &AppViewModel::selectedLanguageModeChanged, button, show);
  connect(button, &QPushButton::clicked, this, &SettingsView::openLanguagePicker);

  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Transcription language"));
  row->addStretch();
  row->addWidget(button);
  auto* layout = new QVBoxLayout(section);
  layout->addLayout(row);
  layout->addWidget(
      newExplanation("Auto detects the spoken language for each recording. You can also choose a "
                     "fixed Whisper language from the larger list."));
  return section;
}

// One radio row per model: the display name, and below it the description.
QWidget* SettingsView::newModelSection() {
  auto* section = newSettingsSection("Model");
  auto* layout = new QVBoxLayout(section);
  // Each option's id is its ModelChoice value as an int, which lets show find the button for the
  // model's choice and lets the toggle handler turn the id back into a choice.
  auto* options = new QButtonGroup(section);
  options->setObjectName("modelOptions");
  for (const auto& choice : kModelChoices) {
    auto* option = new QRadioButton(qstringOf(choice.displayName));
    option->setAccessibleName(option->text());
    option->setAccessibleDescription(qstringOf(choice.description));
    auto* description = newExplanation(qstringOf(choice.description));
    // Lined up with the option's text rather than its indicator.
    description->setIndent(option->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                           option->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing));
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    column->addWidget(option);
    column->addWidget(description);
    layout->addLayout(column);
    options->addButton(option, static_cast<int>(choice.value));
  }
  const auto show = [this, options] {
    // Blocking the group stops idToggled while the model's choice is shown, so showing it never
    // writes it back.
    const QSignalBlocker quiet(options);
    options->button(static_cast<int>(model_.selectedModel()))->setChecked(true);
  };
  show();
  connect(&model_, &AppViewModel::selectedModelChanged, options, show);
  // Switching options emits idToggled for the old option with false and for the new one with true;
  // only the true one writes the model.
  connect(options, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) model_.setSelectedModel(static_cast<ModelChoice>(id));
  });
  layout->addWidget(
      newExplanation("Parakeet TDT v3 is ~10× faster than Whisper Large and runs fully on the "
                     "CPU. Whisper Small is a good fallback."));
  return section;
}

QWidget* SettingsView::newGeneralSection() {
  auto* section = newSettingsSection("General");
  auto* layout = new QVBoxLayout(section);
  auto* launchAtLogin =
      newBoundToggle("Launch at login", model_, &AppViewModel::launchAtLogin,
                     &AppViewModel::setLaunchAtLogin, &AppViewModel::launchAtLoginChanged);
  launchAtLogin->setObjectName("launchAtLoginToggle");
  layout->addWidget(launchAtLogin);
  // An empty reason means the toggle works; any other text disables it and is shown below it. The
  // reason is read once, when the section is built.
  const QString unavailable = QString::fromStdString(model_.launchAtLoginUnavailableReason());
  if (!unavailable.isEmpty()) {
    launchAtLogin->setEnabled(false);
    layout->addWidget(newExplanation(unavailable));
  }
  return section;
}

QWidget* SettingsView::newPermissionsSection() {
  auto* section = newSettingsSection("Permissions");
  auto* layout = new QVBoxLayout(section);
  layout->addWidget(newPermissionRow("Accessibility", model_, &AppViewModel::accessibilityEnabled,
                                     &AppViewModel::accessibilityEnabledChanged));
  layout->addWidget(newPermissionRow("Microphone", model_, &AppViewModel::microphoneEnabled,
                                     &AppViewModel::microphoneEnabledChanged));
  auto* checkAccessibility = newButton("Check Accessibility again");
  // The Accessibility row redraws itself when the model emits accessibilityEnabledChanged.
  connect(checkAccessibility, &QPushButton::clicked, this,
          [this] { model_.refreshPermissions(true); });
  // The answer arrives later, through the microphone field the row follows.
  auto* requestMicrophone = newButton("Request microphone access");
  connect(requestMicrophone, &QPushButton::clicked, this,
          [this] { model_.requestMicrophonePermission({}); });
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  buttons->addWidget(checkAccessibility);
  buttons->addWidget(requestMicrophone);
  buttons->addStretch();
  layout->addLayout(buttons);
  return section;
}

QWidget* SettingsView::newInsertionSection() {
  auto* section = newSettingsSection("Insertion");
  auto* layout = new QVBoxLayout(section);
  layout->addWidget(
      newBoundToggle("Add a space after inserting", model_, &AppViewModel::addTrailingSpace,
                     &AppViewModel::setAddTrailingSpace, &AppViewModel::addTrailingSpaceChanged));
  layout->addWidget(newBoundToggle(
      "Keep temporary audio on disk", model_, &AppViewModel::keepTemporaryAudio,
      &AppViewModel::setKeepTemporaryAudio, &AppViewModel::keepTemporaryAudioChanged));
  layout->addWidget(newExplanation(
      "Hushscribe types into the field through the accessibility interface or simulated "
      "keystrokes; as a last resort it pastes and then puts the clipboard back."));
  layout->addWidget(newExplanation(
      "When this option is off, Hushscribe removes recorded audio files from its temporary "
      "folder."));
  return section;
}

void SettingsView::openLanguagePicker() {
  // The QPointer turns null once the picker is destroyed, so clicks do nothing while one exists
  // and open a new one after.
  if (languagePicker_) return;
  // The picker starts at the current mode, and its callback writes the chosen mode to the model;
  // the language button's label follows through selectedLanguageModeChanged. Parented to the view,
  // so the view owns it.
  languagePicker_ = new LanguagePickerView(
      model_.selectedLanguageMode(),
      [this](const LanguageMode& language) { model_.setSelectedLanguageMode(language); }, this);
  languagePicker_->open();
}

}  // namespace hushscribe
