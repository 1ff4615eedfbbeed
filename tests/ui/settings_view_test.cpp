/*
 * Drives the whole SettingsView through a SettingsRig that owns a fake view model, a fake updater
 * and fake keyboard sources, then reads the form back through object names and control texts.
 * Model-side changes are pushed with the fake model's publish, which takes a field, a value and
 * the matching AppViewModel change signal. Writes made by the view show up as strings in
 * model.calls or updater.calls. Hotkey recording is driven by delivering key events to the fake
 * local monitor source. A table of bound controls checks each setting in both directions, and
 * further tests cover section order, accessible names, Tab order and platform wording.
 */
#include "ui/settings_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>

#include "tests/hotkeys/fake_key_event_sources.h"
#include "tests/hotkeys/key_event_builders.h"
#include "tests/ui/fake_app_view_model.h"

namespace hushscribe::testing {
namespace {

// The key code that controlOptionSpace and the recorded key events share, so a recorded press can
// compare equal to that binding.
constexpr std::uint16_t kSpace = 49;

// The hints and advice are matched in full, so any change to the view's wording must be copied
// here.
const QString kRecordingHint = "Press the key combination you want to use. Esc cancels.";
const QString kIdleHint =
    "If your chosen hotkey does not respond, add your user to the input group so that Hushscribe "
    "can read the keyboard devices, then log in again.";
const QString kComboAdvice =
    "Custom combinations with Control, Option, or Command are usually the most reliable on Linux.";
const QString kFnAdvice =
    "Fn remains the default and feels the most natural, but on Linux it is seen only through the "
    "keyboard devices, which needs membership of the input group.";

// This is the binding the view is expected to build from a Space press with Control and Option
// held. The test delivers the modifiers in the other order, and the display name must still come
// out as Control + Option + Space.
HotkeyBinding controlOptionSpace() {
  return {HotkeyBinding::Kind::keyCombo, kSpace, modifier::control | modifier::option,
          "Control + Option + Space"};
}

// A settings form over fake model, updater and keyboard.
struct SettingsRig {
  // The fakes are declared before view, so they are constructed before the view that receives them
  // and destroyed after it. The version is fixed at 1.2 build 34.
  explicit SettingsRig(bool developmentMode = false)
      : view(model, updater, keys, {{"1.2", "34"}, developmentMode}) {}

  template <typename Widget>
  Widget* find(const QString& name) const {
    // A missing object is reported by name as a non-fatal failure, and the pointer is returned as
    // findChild gave it.
    auto* widget = view.findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }
  // A control found by its text (check boxes, radio buttons, push buttons).
  template <typename Button>
  Button* button(const QString& text) const {
    // The first match wins, so a text must be unique among controls of that type for the lookup to
    // reach the intended one.
    for (auto* candidate : view.findChildren<Button*>()) {
      if (candidate->text() == text) return candidate;
    }
    ADD_FAILURE() << "no control " << text.toStdString();
    return nullptr;
  }
  QString text(const QString& labelName) const { return find<QLabel>(labelName)->text(); }
  QPushButton* recordButton() const { return find<QPushButton>("recordButton"); }
  // Compares exact text over all descendant labels. It checks that an explanation is or is not
  // shown.
  bool hasLabel(const QString& text) const {
    for (const auto* label : view.findChildren<QLabel*>()) {
      if (label->text() == text) return true;
    }
    return false;
  }

  FakeAppViewModel model;
  FakeUpdaterControls updater;
  FakeKeyEventSources keys;
  SettingsView view;
};

// The titles are compared in the order findChildren yields the group boxes, which pins both the
// set of sections and their arrangement in the widget tree.
TEST(SettingsView, HasTheEightSectionsInOrder) {
  SettingsRig rig;
  QStringList titles;
  for (const auto* section : rig.view.findChildren<QGroupBox*>()) titles.append(section->title());
  EXPECT_EQ(titles, (QStringList{"Trigger", "HUD", "Language", "Model", "General", "Permissions",
                                 "Insertion", "About"}));
}

// The first click starts a recording with one live local monitor and one activation. A second
// click with no key in between stops it, removes the monitor and leaves the model untouched.
TEST(SettingsView, RecordingTwiceWithoutAKeyCancelsAndRestoresTheLabelAndHint) {
  SettingsRig rig;
  EXPECT_EQ(rig.recordButton()->text(), "Record new hotkey");
  EXPECT_EQ(rig.text("recordingHint"), kIdleHint);

  rig.recordButton()->click();
  EXPECT_EQ(rig.recordButton()->text(), "Press your shortcut now...");
  EXPECT_EQ(rig.text("recordingHint"), kRecordingHint);
  EXPECT_EQ(rig.keys.live(SourceKind::localMonitor), 1);
  EXPECT_EQ(rig.keys.activations, 1);

  rig.recordButton()->click();
  EXPECT_EQ(rig.recordButton()->text(), "Record new hotkey");
  EXPECT_EQ(rig.text("recordingHint"), kIdleHint);
  EXPECT_EQ(rig.keys.live(SourceKind::localMonitor), 0);
  EXPECT_TRUE(rig.model.calls.empty());
}

TEST(SettingsView, ARecordedCombinationBecomesTheHotkeyThroughTheModelsSetterOnce) {
  SettingsRig rig;
  EXPECT_EQ(rig.text("hotkeyLabel"), "Fn");
  EXPECT_EQ(rig.text("hotkeyAdvice"), kFnAdvice);

  rig.recordButton()->click();
  // deliver returns true when a live source took the event.
  EXPECT_TRUE(rig.keys.deliver(SourceKind::localMonitor,
                               keyDown(kSpace, modifier::option | modifier::control)));
  // The setter stores, restarts the monitor and refreshes the detail: nothing is done twice.
  EXPECT_EQ(rig.model.calls,
            std::vector<std::string>{"setSelectedHotkey:Control + Option + Space"});
  // The stored field must equal the whole binding that controlOptionSpace builds, not just its
  // label.
  EXPECT_EQ(rig.model.fields.selectedHotkey, controlOptionSpace());
  EXPECT_EQ(rig.text("hotkeyLabel"), "Control + Option + Space");
  EXPECT_EQ(rig.text("hotkeyAdvice"), kComboAdvice);
  EXPECT_EQ(rig.recordButton()->text(), "Record new hotkey");
  // Capturing a combination ends the recording by itself and closes the monitor.
  EXPECT_EQ(rig.keys.live(SourceKind::localMonitor), 0);
}

TEST(SettingsView, EscapeWhileRecordingKeepsTheHotkey) {
  SettingsRig rig;
  rig.recordButton()->click();
  // This press, which the test name calls Escape, ends the recording even with Command held. It
  // makes no setter call and keeps Fn.
  EXPECT_TRUE(rig.keys.deliver(SourceKind::localMonitor, keyDown(53, modifier::command)));
  EXPECT_TRUE(rig.model.calls.empty());
  EXPECT_EQ(rig.recordButton()->text(), "Record new hotkey");
  EXPECT_EQ(rig.text("hotkeyLabel"), "Fn");
}

TEST(SettingsView, ResetToFnDuringARecordingCancelsItAndSetsFn) {
  SettingsRig rig;
  // A non-default hotkey is published first so that the reset has something to change. Fn must
  // then arrive through the setter, exactly once.
  rig.model.publish(&FakeAppViewModel::Fields::selectedHotkey, controlOptionSpace(),
                    &AppViewModel::selectedHotkeyChanged);
  EXPECT_EQ(rig.text("hotkeyLabel"), "Control + Option + Space");
  rig.recordButton()->click();
  rig.find<QPushButton>("resetButton")->click();

  EXPECT_EQ(rig.keys.live(SourceKind::localMonitor), 0);
  EXPECT_EQ(rig.recordButton()->text(), "Record new hotkey");
  EXPECT_EQ(rig.model.calls, std::vector<std::string>{"setSelectedHotkey:Fn"});
  EXPECT_EQ(rig.model.fields.selectedHotkey, HotkeyBinding::defaultBinding());
  EXPECT_EQ(rig.text("hotkeyLabel"), "Fn");
  EXPECT_EQ(rig.text("hotkeyAdvice"), kFnAdvice);
  // The cancelled recording captures nothing more.
  EXPECT_FALSE(rig.keys.deliver(SourceKind::localMonitor, keyDown(kSpace, modifier::control)));
  EXPECT_EQ(rig.model.calls.size(), 1u);
}

TEST(SettingsView, TheTriggerTextFollowsTheTriggerMode) {
  SettingsRig rig;
  // The hold-to-talk sentence is the starting text. The label then follows triggerModeChanged.
  EXPECT_EQ(rig.text("triggerText"), "Hold your chosen hotkey to record, then release it to stop.");
  rig.model.publish(&FakeAppViewModel::Fields::triggerMode, TriggerMode::pressToToggle,
                    &AppViewModel::triggerModeChanged);
  EXPECT_EQ(rig.text("triggerText"),
            "Press your chosen hotkey once to start, then press it again to stop.");
}

TEST(SettingsView, SaysWhichSourcesWatchTheHotkeyAndWhenFnFallsBack) {
  SettingsRig rig;
  // With fnFallback set and an effectiveBinding given, the text must open with the fallback notice
  // and end with the bound combination and the sources joined by commas.
  HotkeyWatch fallback;
  fallback.sources = {"XInput2", "this application's windows"};
  fallback.effectiveBinding = controlOptionSpace();
  fallback.fnFallback = true;
  rig.model.publish(&FakeAppViewModel::Fields::hotkeyWatch, fallback,
                    &AppViewModel::hotkeyWatchChanged);
  const QString withFallback = rig.text("hotkeyWatchText");
  EXPECT_TRUE(withFallback.startsWith("Fn cannot be seen in this session"))
      << withFallback.toStdString();
  EXPECT_TRUE(withFallback.endsWith(
      "Watching the hotkey Control + Option + Space through: XInput2, this application's "
      "windows."))
      << withFallback.toStdString();

  // Without fnFallback the text is the watching sentence alone, naming Fn and the single source.
  HotkeyWatch evdev;
  evdev.sources = {"evdev keyboards (2)"};
  evdev.seesFnKey = true;
  rig.model.publish(&FakeAppViewModel::Fields::hotkeyWatch, evdev,
                    &AppViewModel::hotkeyWatchChanged);
  EXPECT_EQ(rig.text("hotkeyWatchText"), "Watching the hotkey Fn through: evdev keyboards (2).");
}

// One bound control: how the model changes it, how to read it, how the user changes it.
struct BoundControl {
  std::string name;
  std::function<void(SettingsRig&)> modelChanges;
  // Returns true once the control shows the value that modelChanges published.
  std::function<bool(SettingsRig&)> controlShowsModelChange;
  std::function<void(SettingsRig&)> userChanges;
  // The one call string the fake model must hold after userChanges, in the form setter:value.
  std::string expectedCall;
};

using Fields = FakeAppViewModel::Fields;

// Builds a BoundControl for a combo box found by object name. The published value must leave it at
// shownIndex, and the user change selects userIndex, which must produce expectedCall.
BoundControl pickerControl(std::string name, const QString& objectName,
                           std::function<void(SettingsRig&)> modelChanges, int shownIndex,
                           int userIndex, std::string expectedCall) {
  return {std::move(name), std::move(modelChanges),
          [objectName, shownIndex](SettingsRig& rig) {
            return rig.find<QComboBox>(objectName)->currentIndex() == shownIndex;
          },
          [objectName, userIndex](SettingsRig& rig) {
            rig.find<QComboBox>(objectName)->setCurrentIndex(userIndex);
          },
          std::move(expectedCall)};
}

// Builds a BoundControl for a check box found by its text. The published value must leave the box
// checked, and the user's click unchecks it, so these expected calls end in false.
BoundControl toggleControl(std::string name, const QString& text,
                           std::function<void(SettingsRig&)> modelChanges,
                           std::string expectedCall) {
  return {std::move(name), std::move(modelChanges),
          [text](SettingsRig& rig) { return rig.button<QCheckBox>(text)->isChecked(); },
          [text](SettingsRig& rig) { rig.button<QCheckBox>(text)->click(); },
          std::move(expectedCall)};
}

// Each entry publishes a value that differs from the view's starting state, then has the user pick
// yet another value, so both directions show a change. For example, the trigger picker must show
// index 1 after pressToToggle is published, and picking index 0 must write holdToTalk.
std::vector<BoundControl> boundControls() {
  return {
      pickerControl(
          "trigger behavior", "triggerModePicker",
          [](SettingsRig& rig) {
            rig.model.publish(&Fields::triggerMode, TriggerMode::pressToToggle,
                              &AppViewModel::triggerModeChanged);
          },
          1, 0, "setTriggerMode:holdToTalk"),
      pickerControl(
          "display", "hudStylePicker",
          [](SettingsRig& rig) {
            rig.model.publish(&Fields::hudStyle, HUDStyle::expanded,
                              &AppViewModel::hudStyleChanged);
          },
          3, 2, "setHudStyle:waveform"),
      pickerControl(
          "position", "hudPositionPicker",
          [](SettingsRig& rig) {
            rig.model.publish(&Fields::hudPosition, HUDPosition::topRight,
                              &AppViewModel::hudPositionChanged);
          },
          2, 4, "setHudPosition:bottomCenter"),
      {"model",
       [](SettingsRig& rig) {
         // The radio buttons are looked up by their labels. Publishing one model must check its
         // button, and clicking the other must write that model's identifier.
         rig.model.publish(&Fields::selectedModel, ModelChoice::whisperLarge,
                           &AppViewModel::selectedModelChanged);
       },
       [](SettingsRig& rig) { return rig.button<QRadioButton>("Whisper Large")->isChecked(); },
       [](SettingsRig& rig) { rig.button<QRadioButton>("Whisper Small")->click(); },
       "setSelectedModel:whisper-small"},
      toggleControl(
          "launch at login", "Launch at login",
          [](SettingsRig& rig) {
            rig.model.publish(&Fields::launchAtLogin, true, &AppViewModel::launchAtLoginChanged);
          },
          "setLaunchAtLogin:false"),
      toggleControl(
          "keep audio", "Keep temporary audio on disk",
          [](SettingsRig& rig) {
            rig.model.publish(&Fields::keepTemporaryAudio, true,
                              &AppViewModel::keepTemporaryAudioChanged);
          },
          "setKeepTemporaryAudio:false"),
      {"trailing space",
       [](SettingsRig& rig) {
         // This field starts on, so the model turns it off. The box must then read unchecked, and
         // a click writes true.
         rig.model.publish(&Fields::addTrailingSpace, false,
                           &AppViewModel::addTrailingSpaceChanged);
       },
       [](SettingsRig& rig) {
         return !rig.button<QCheckBox>("Add a space after inserting")->isChecked();
       },
       [](SettingsRig& rig) { rig.button<QCheckBox>("Add a space after inserting")->click(); },
       "setAddTrailingSpace:true"},
  };
}

TEST(SettingsView, EveryControlFollowsItsFieldWithoutEchoAndWritesItOnAUserChange) {
  // A fresh rig for each entry keeps one control's calls out of the next entry's check.
  for (const BoundControl& control : boundControls()) {
    SCOPED_TRACE(control.name);
    SettingsRig rig;
    control.modelChanges(rig);
    EXPECT_TRUE(control.controlShowsModelChange(rig));
    // calls.front() is evaluated only if the expectation fails, that is only when calls is
    // non-empty, because gtest builds the streamed message only on failure.
    EXPECT_TRUE(rig.model.calls.empty()) << rig.model.calls.front();

    control.userChanges(rig);
    EXPECT_EQ(rig.model.calls, std::vector<std::string>{control.expectedCall});
  }
}

TEST(SettingsView, TheAutomaticUpdateToggleFollowsAndWritesTheUpdatersSetting) {
  SettingsRig rig;
  // This toggle is bound to the updater fake, not to the model.
  QCheckBox* toggle = rig.button<QCheckBox>("Check for updates automatically");
  EXPECT_FALSE(toggle->isChecked());
  rig.updater.setAutomaticallyChecksForUpdates(true);
  EXPECT_TRUE(toggle->isChecked());
  // The programmatic set is itself recorded by the fake, so clearing the list first leaves only
  // what the click writes.
  rig.updater.calls.clear();
  toggle->click();
  EXPECT_EQ(rig.updater.calls, std::vector<std::string>{"setAutomaticallyChecksForUpdates:false"});
}

// Pairs one permission row's symbol name and state text so that a whole row compares in a single
// expectation.
struct PermissionRowState {
  QString symbol;
  QString state;
  friend bool operator==(const PermissionRowState&, const PermissionRowState&) = default;
};

// Lets gtest print a row as its symbol and state when an equality check fails.
void PrintTo(const PermissionRowState& row, std::ostream* out) {
  *out << row.symbol.toStdString() << " " << row.state.toStdString();
}

// A row is found by the permission name plus "Permission". Its symbol label carries the symbol
// name in a dynamic property rather than in its text.
PermissionRowState permissionRow(const SettingsRig& rig, const QString& name) {
  const auto* row = rig.find<QWidget>(name + "Permission");
  return {row->findChild<QLabel*>("symbol")->property("symbol").toString(),
          row->findChild<QLabel*>("state")->text()};
}

// Both rows start missing, and each row follows only its own field.
TEST(SettingsView, PermissionRowsFollowTheFieldsAndTheButtonsAskTheModel) {
  SettingsRig rig;
  const PermissionRowState missing{"xmark.circle", "Missing"};
  const PermissionRowState granted{"checkmark.circle.fill", "Granted"};
  EXPECT_EQ(permissionRow(rig, "Accessibility"), missing);
  EXPECT_EQ(permissionRow(rig, "Microphone"), missing);

  rig.model.publish(&Fields::accessibilityEnabled, true,
                    &AppViewModel::accessibilityEnabledChanged);
  EXPECT_EQ(permissionRow(rig, "Accessibility"), granted);
  EXPECT_EQ(permissionRow(rig, "Microphone"), missing);

  rig.button<QPushButton>("Check Accessibility again")->click();
  rig.button<QPushButton>("Request microphone access")->click();
  EXPECT_EQ(rig.model.calls,
            (std::vector<std::string>{"refreshPermissions:true", "requestMicrophonePermission"}));
  rig.model.publish(&Fields::microphoneEnabled, true, &AppViewModel::microphoneEnabledChanged);
  EXPECT_EQ(permissionRow(rig, "Microphone"), granted);
  rig.model.publish(&Fields::accessibilityEnabled, false,
                    &AppViewModel::accessibilityEnabledChanged);
  EXPECT_EQ(permissionRow(rig, "Accessibility"), missing);
}

TEST(SettingsView, TheLanguageButtonOpensThePickerWhosePickGoesToTheSetterEvenWhenUnchanged) {
  SettingsRig rig;
  auto* button = rig.find<QPushButton>("languageButton");
  EXPECT_EQ(button->text(), "Auto");
  rig.model.publish(&Fields::selectedLanguageMode, LanguageMode::lookup("nl"),
                    &AppViewModel::selectedLanguageModeChanged);
  EXPECT_EQ(button->text(), "Dutch");

  // Two rounds show that re-picking the current language still calls the setter each time: the
  // count of that call must equal the round number.
  for (int round = 1; round <= 2; ++round) {
    button->click();
    LanguagePickerView* picker = rig.view.languagePicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_TRUE(picker->searchField()->text().isEmpty());
    // The current selection is the current row: Enter picks it again.
    QTest::keyClick(picker->searchField(), Qt::Key_Return);
    EXPECT_EQ(rig.model.count("setSelectedLanguageMode:nl"), round);
    // qWait lets queued events run so the closed picker is gone before languagePicker is asked
    // again.
    QTest::qWait(10);
    EXPECT_EQ(rig.view.languagePicker(), nullptr);
  }

  // Escape after typing a search closes the picker without a pick. The call count stays at the two
  // from the rounds, and the button keeps the earlier language.
  button->click();
  QTest::keyClicks(rig.view.languagePicker()->searchField(), "english");
  QTest::keyClick(rig.view.languagePicker()->searchField(), Qt::Key_Escape);
  EXPECT_EQ(rig.model.calls.size(), 2u);
  EXPECT_EQ(button->text(), "Dutch");
}

TEST(SettingsView, EveryControlHasAnAccessibleNameAndTabMovesDownTheForm) {
  SettingsRig rig;
  // The view is sized tall and shown so that the controls get real positions for the order check
  // below.
  rig.view.resize(420, 3000);
  rig.view.show();
  std::vector<QWidget*> controls;
  for (auto* widget : rig.view.findChildren<QWidget*>()) {
    // A control here is any visible, enabled widget that accepts Tab focus. Each must carry a
    // non-empty accessible name, and more than 15 must exist.
    if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->isVisibleTo(&rig.view) &&
        widget->isEnabled()) {
      controls.push_back(widget);
      EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->metaObject()->className();
    }
  }
  ASSERT_GT(controls.size(), 15u);

  // Follow the focus chain from the first control; each next one sits lower on the form, or on
  // the same row further right.
  std::vector<QWidget*> chain{rig.button<QPushButton>("Record new hotkey")};
  // The walk stops on returning to the first control or after 200 steps, so a chain that never
  // closes cannot loop forever. Widgets outside the control list are passed over.
  for (QWidget* next = chain.back()->nextInFocusChain();
       next != chain.front() && chain.size() < 200; next = next->nextInFocusChain()) {
    if (std::ranges::find(controls, next) != controls.end()) chain.push_back(next);
  }
  // Equal sizes mean the Tab chain reaches as many controls as were found.
  EXPECT_EQ(chain.size(), controls.size());
  for (std::size_t i = 1; i < chain.size(); ++i) {
    // Positions are mapped into the view's coordinates so that widgets in different sections
    // compare on one axis.
    const QPoint previous = chain[i - 1]->mapTo(&rig.view, QPoint(0, 0));
    const QPoint current = chain[i]->mapTo(&rig.view, QPoint(0, 0));
    EXPECT_TRUE(current.y() > previous.y() ||
                (current.y() == previous.y() && current.x() > previous.x()))
        << chain[i - 1]->accessibleName().toStdString() << " before "
        << chain[i]->accessibleName().toStdString();
  }
}

TEST(SettingsView, LaunchAtLoginIsOffWithItsReasonWhereNoEntryWouldLast) {
  const QString reason = "Hushscribe runs from its build folder; install it to start it at login.";
  {
    // Without a reason the toggle is enabled and no reason label appears. This rig's scope ends
    // before the second view is built.
    SettingsRig rig;
    EXPECT_TRUE(rig.find<QCheckBox>("launchAtLoginToggle")->isEnabled());
    EXPECT_FALSE(rig.hasLabel(reason));
  }
  FakeAppViewModel model;
  // The reason must be set before the view is constructed. A rig builds its view in its
  // constructor, so a bare view is assembled here instead.
  model.fields.launchAtLoginUnavailableReason = reason.toStdString();
  FakeUpdaterControls updater;
  FakeKeyEventSources keys;
  const SettingsView view(model, updater, keys, {{"1.2", "34"}, false});
  const auto* toggle = view.findChild<QCheckBox*>("launchAtLoginToggle");
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->isEnabled());
  const auto labels = view.findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                          [&](const QLabel* label) { return label->text() == reason; }));
}

TEST(SettingsView, ExplainsWhatIsTrueOnLinux) {
  SettingsRig rig;
  // These labels must appear word for word, and the loop after them rejects any label that
  // mentions the other platform's names it lists.
  for (const QString& text : {
           QString("Private local dictation for Linux."),
           QString("Parakeet TDT v3 is ~10× faster than Whisper Large and runs fully on the CPU. "
                   "Whisper Small is a good fallback."),
           QString("Hushscribe types into the field through the accessibility interface or "
                   "simulated keystrokes; as a last resort it pastes and then puts the clipboard "
                   "back."),
       }) {
    EXPECT_TRUE(rig.hasLabel(text)) << text.toStdString();
  }
  for (const auto* label : rig.view.findChildren<QLabel*>()) {
    EXPECT_FALSE(label->text().contains("macOS") || label->text().contains("Mac.") ||
                 label->text().contains("Apple"))
        << label->text().toStdString();
  }
}

}  // namespace
}  // namespace hushscribe::testing
