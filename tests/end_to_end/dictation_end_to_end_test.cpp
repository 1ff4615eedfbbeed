// The whole dictation on the real parts: the program itself holds the microphone of a private
// sound server, hears the hotkey through the X server, transcribes with the tone model set and
// types into another application's window over the accessibility bus.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "insertion/text_inserter.h"
#include "platform/linux/linux_text_inserter.h"
#include "tests/end_to_end/dictation_rig.h"
#include "tests/end_to_end/focused_field.h"
#include "tests/platform/linux/insertion/insertion_routes.h"
#include "tests/platform/linux/insertion/text_field_window.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_until.h"
#include "tests/support/whisper_scripted_hub.h"
#include "tests/support/x11_windows.h"
#include "tools/tone_model_set.h"
#include "tools/whisper_scripted_model_set.h"
#include "transcription/language_mode.h"

namespace hushscribe::testing {
namespace {

constexpr const char* kCopiedBefore = "copied before the dictation";
// Generous: the machine may be busy with other builds and tests.
constexpr int kStepTimeoutMs = 30000;
constexpr int kTranscriptionTimeoutMs = 90000;

// The accessibility bus of this process and of every program it starts.
[[maybe_unused]] const auto* const kAccessibilityBus =
    ::testing::AddGlobalTestEnvironment(new AccessibilityBusForAllTests);

// The tone model set, and its recording of the pangram: what the program hears is known exactly.
struct ToneSet {
  ToneSet() {
    tools::writeToneModelSet(folder / "models");
    tools::writeWave(sample, tools::toneSpeech(tools::pangramPieces(), 16000), 16000);
  }
  TemporaryFolder folder;
  std::filesystem::path models = folder / "models";
  std::filesystem::path sample = folder / "pangram.wav";
};

const ToneSet& toneSet() {
  static const ToneSet set;
  return set;
}

// The X key codes a window received, without those of the held hotkey (Control, Alt, Space),
// which the server repeats to whichever window has the focus while they are held.
std::vector<unsigned> pressesBesidesTheHotkey(InputRecordingWindow& window) {
  constexpr unsigned kHotkeyCodes[] = {37, 64, 65};
  std::vector<unsigned> presses = window.receivedPresses();
  std::erase_if(presses, [&](unsigned code) { return std::ranges::count(kHotkeyCodes, code) > 0; });
  return presses;
}

bool isHudShown() { return isWindowShownOnDisplay("Hushscribe"); }

class DictationEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the desktop of scripts/test";
    inserter = makeLinuxTextInserter();
    QGuiApplication::clipboard()->setText(kCopiedBefore);
  }

  void TearDown() override {
    if (HasFailure() && rig) {
      std::string log;
      for (const QString& line : rig->log().lines()) log += line.toStdString() + "\n";
      ADD_FAILURE() << "The program's log:\n" << log;
    }
  }

  void startProgram(DictationSettings settings) {
    rig = std::make_unique<DictationRig>(toneSet().models, settings);
    ASSERT_TRUE(rig->start()) << "the program did not come up with its model loaded";
  }

  // Speaks the sample while the hotkey is held (hold to talk) or between two presses (press to
  // toggle), and waits until the program has shown the dictation's final status.
  void dictate(
      TriggerMode mode, const std::function<void()>& whileRecording = [] {}) {
    ASSERT_NO_FATAL_FAILURE(speak(mode, whileRecording));
    ASSERT_NO_FATAL_FAILURE(waitForTheEnd());
  }

  // Speaks the sample as dictate() does, and returns once the recording has ended.
  void speak(
      TriggerMode mode, const std::function<void()>& whileRecording = [] {}) {
    ASSERT_TRUE(rig->pressHotkey());
    if (mode == TriggerMode::pressToToggle) {
      ASSERT_TRUE(rig->releaseHotkey());
    }
    ASSERT_TRUE(rig->waitForLog("Status: Recording", firstLine, kStepTimeoutMs));
    EXPECT_TRUE(waitUntil(isHudShown, kStepTimeoutMs)) << "no HUD while recording";
    whileRecording();
    ASSERT_TRUE(rig->play(toneSet().sample));
    if (mode == TriggerMode::pressToToggle) {
      ASSERT_TRUE(rig->pressHotkey());
    }
    ASSERT_TRUE(rig->releaseHotkey());
  }

  void waitForTheEnd() {
    ASSERT_TRUE(waitUntil(
        [&] {
          const auto statuses = rig->log().valuesAfter("Status: ", firstLine);
          return statuses.size() >= 3 || !rig->isRunning();
        },
        kTranscriptionTimeoutMs))
        << "the dictation did not end";
  }

  QStringList statuses() const { return rig->log().valuesAfter("Status: ", firstLine); }

  // What every dictation leaves behind: its transcript in the menu, the HUD gone, the clipboard
  // as the user left it and no recording on disk.
  void expectCleanEnd(const QString& transcript = tools::kPangram) {
    EXPECT_EQ(rig->log().valuesAfter("Latest transcript: ", firstLine), QStringList{transcript});
    EXPECT_TRUE(waitUntil([] { return !isHudShown(); }, kStepTimeoutMs)) << "the HUD stayed";
    EXPECT_TRUE(QGuiApplication::clipboard()->ownsClipboard()) << "the clipboard was taken";
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kCopiedBefore);
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::is_empty(rig->recordingsFolder()); }))
        << "a recording was left behind";
    EXPECT_TRUE(rig->isRunning());
  }

  std::unique_ptr<TextInserter> inserter;
  std::unique_ptr<DictationRig> rig;
  qsizetype firstLine = 0;
};

const std::string kInserted = std::string(tools::kPangram) + " ";

// The scripted Whisper set says its sentence once for every window of the recording, which is as
// long as the key was held: a little more than the sample, so this many windows at least.
constexpr int kWhisperWindows = 5;

void expectWhisperSentences(const QString& transcript) {
  const auto windows = int(transcript.count(tools::kWhisperSentence));
  EXPECT_GE(windows, kWhisperWindows);
  EXPECT_EQ(transcript.toStdString(), WhisperScriptedHub::sentences(windows));
}

// The status once the scripted Whisper set's text is typed, in the language it detects.
QString whisperInsertedStatus() {
  return QString::fromStdString("Inserted (" +
                                LanguageMode::lookup(tools::kWhisperDetectedLanguage).title + ")");
}

TEST_F(DictationEndToEndTest, HoldingTheHotkeyTypesTheWordsIntoTheFocusedField) {
  ASSERT_NO_FATAL_FAILURE(startProgram({.triggerMode = TriggerMode::holdToTalk}));
  TextFieldWindow window(Toolkit::gtk3, "Dictation hold to talk");
  const auto field = focusedEntry(*inserter, window, kStepTimeoutMs);
  ASSERT_TRUE(field);
  firstLine = rig->log().lineCount();

  ASSERT_NO_FATAL_FAILURE(dictate(TriggerMode::holdToTalk));

  EXPECT_TRUE(waitUntil([&] { return fieldText(*field) == kInserted; }, kStepTimeoutMs))
      << "the field holds \"" << fieldText(*field) << "\"";
  EXPECT_EQ(window.text(), QString::fromStdString(kInserted));
  EXPECT_EQ(statuses(),
            QStringList({"Recording", "Transcribing audio locally", "Inserted (Auto)"}));
  expectCleanEnd();
}

TEST_F(DictationEndToEndTest, PressingTheHotkeyTwiceTypesTheWordsSpokenBetween) {
  ASSERT_NO_FATAL_FAILURE(
      startProgram({.triggerMode = TriggerMode::pressToToggle, .addTrailingSpace = false}));
  TextFieldWindow window(Toolkit::gtk3, "Dictation press to toggle");
  const auto field = focusedEntry(*inserter, window, kStepTimeoutMs);
  ASSERT_TRUE(field);
  firstLine = rig->log().lineCount();

  ASSERT_NO_FATAL_FAILURE(dictate(TriggerMode::pressToToggle));

  EXPECT_TRUE(waitUntil([&] { return fieldText(*field) == tools::kPangram; }, kStepTimeoutMs))
      << "the field holds \"" << fieldText(*field) << "\"";
  EXPECT_EQ(statuses(),
            QStringList({"Recording", "Transcribing audio locally", "Inserted (Auto)"}));
  expectCleanEnd();
}

// The scripted Whisper set says its sentence once for every window of the recording, in German.
TEST_F(DictationEndToEndTest, WithAWhisperModelTheWordsOfEveryWindowAreTyped) {
  WhisperScriptedHub hub;
  ASSERT_NO_FATAL_FAILURE(startProgram({.model = ModelChoice::whisperTiny,
                                        .modelHub = hub.hub.baseURL(),
                                        .triggerMode = TriggerMode::holdToTalk}));
  TextFieldWindow window(Toolkit::gtk3, "Dictation Whisper");
  const auto field = focusedEntry(*inserter, window, kStepTimeoutMs);
  ASSERT_TRUE(field);
  firstLine = rig->log().lineCount();

  ASSERT_NO_FATAL_FAILURE(dictate(TriggerMode::holdToTalk));

  const QStringList latest = rig->log().valuesAfter("Latest transcript: ", firstLine);
  ASSERT_EQ(latest.size(), 1);
  expectWhisperSentences(latest.front());
  EXPECT_TRUE(waitUntil([&] { return fieldText(*field) == latest.front().toStdString() + " "; },
                        kStepTimeoutMs))
      << "the field holds \"" << fieldText(*field) << "\"";
  EXPECT_EQ(statuses(),
            QStringList({"Recording", "Transcribing audio locally", whisperInsertedStatus()}));
  EXPECT_TRUE(waitUntil([] { return !isHudShown(); }, kStepTimeoutMs)) << "the HUD stayed";
  EXPECT_EQ(QGuiApplication::clipboard()->text(), kCopiedBefore);
}

// The user picks Parakeet in the settings window while a dictation is being transcribed with
// Whisper: that dictation keeps the model it started with, the next one has the new model. The
// hub holds back the Whisper set, so the first transcription waits for its model until the test
// lets it go, after the switch.
TEST_F(DictationEndToEndTest, AModelPickedDuringATranscriptionTakesOverFromTheNextDictation) {
  WhisperScriptedHub hub;
  hub.hub.hold();
  rig = std::make_unique<DictationRig>(toneSet().models,
                                       DictationSettings{.model = ModelChoice::whisperTiny,
                                                         .modelHub = hub.hub.baseURL(),
                                                         .triggerMode = TriggerMode::holdToTalk});
  ASSERT_TRUE(rig->launch()) << "the program did not come up";
  ASSERT_TRUE(waitUntil([&] { return hub.hub.requestCount() > 0; }, kStepTimeoutMs))
      << "the Whisper model was never asked for";
  ASSERT_TRUE(rig->openSettings()) << "no settings window";
  TextFieldWindow window(Toolkit::gtk3, "Dictation model switch");
  const auto field = focusedEntry(*inserter, window, kStepTimeoutMs);
  ASSERT_TRUE(field);
  firstLine = rig->log().lineCount();

  ASSERT_NO_FATAL_FAILURE(speak(TriggerMode::holdToTalk));
  // Once the recorder has stopped, the dictation has the transcriber it will keep.
  ASSERT_TRUE(rig->waitForLog("Recorder stopped", firstLine, kStepTimeoutMs));
  ASSERT_EQ(statuses(), QStringList({"Recording", "Transcribing audio locally"}));
  ASSERT_TRUE(rig->pressAccessible("radio button", "Parakeet TDT v3"));
  ASSERT_TRUE(rig->waitForLog("Prepared in the background: Parakeet TDT v3", firstLine,
                              kTranscriptionTimeoutMs))
      << "the newly picked model was not loaded";
  EXPECT_EQ(statuses(), QStringList({"Recording", "Transcribing audio locally"}));
  EXPECT_FALSE(rig->log().says("Latest transcript: ", firstLine))
      << "the transcription did not wait for its model";
  hub.hub.release();
  ASSERT_NO_FATAL_FAILURE(waitForTheEnd());

  const QStringList whisperText = rig->log().valuesAfter("Latest transcript: ", firstLine);
  ASSERT_EQ(whisperText.size(), 1);
  expectWhisperSentences(whisperText.front());
  const std::string firstInsert = whisperText.front().toStdString() + " ";
  EXPECT_TRUE(waitUntil([&] { return fieldText(*field) == firstInsert; }, kStepTimeoutMs))
      << "the field holds \"" << fieldText(*field) << "\"";
  EXPECT_EQ(statuses(),
            QStringList({"Recording", "Transcribing audio locally", whisperInsertedStatus()}));
  expectCleanEnd(whisperText.front());
  // A model that is no longer chosen is not announced as ready once its load ends.
  EXPECT_FALSE(rig->log().says("Prepared in the background: Whisper", 0));

  firstLine = rig->log().lineCount();
  ASSERT_NO_FATAL_FAILURE(dictate(TriggerMode::holdToTalk));

  EXPECT_TRUE(
      waitUntil([&] { return fieldText(*field) == firstInsert + kInserted; }, kStepTimeoutMs))
      << "the field holds \"" << fieldText(*field) << "\"";
  EXPECT_EQ(statuses(),
            QStringList({"Recording", "Transcribing audio locally", "Inserted (Auto)"}));
  expectCleanEnd();
}

// The user closes the application while speaking: the text has nowhere to go, nothing is typed
// into whatever has the focus then, and the transcript waits in the menu.
TEST_F(DictationEndToEndTest, ATargetClosedBeforeTheTextArrivesLeavesTheTranscriptInTheMenu) {
  ASSERT_NO_FATAL_FAILURE(startProgram({.triggerMode = TriggerMode::holdToTalk}));
  // The window the focus falls back to once the target is gone.
  InputRecordingWindow bystander("Dictation bystander");
  ASSERT_TRUE(waitUntil([&] { return bystander.takeFocus(); }, kStepTimeoutMs));
  auto window = std::make_unique<TextFieldWindow>(Toolkit::gtk3, "Dictation closed target");
  ASSERT_TRUE(focusedEntry(*inserter, *window, kStepTimeoutMs));
  firstLine = rig->log().lineCount();

  ASSERT_NO_FATAL_FAILURE(dictate(TriggerMode::holdToTalk, [&] { window.reset(); }));

  EXPECT_EQ(statuses(), QStringList({"Recording", "Transcribing audio locally",
                                     "Could not insert text into the active field"}));
  EXPECT_EQ(pressesBesidesTheHotkey(bystander), std::vector<unsigned>{})
      << "keys went to another window";
  expectCleanEnd();
}

// Nothing has the focus when the recording starts.
TEST_F(DictationEndToEndTest, WithoutAFocusedFieldTheTranscriptIsSavedInTheMenu) {
  ASSERT_NO_FATAL_FAILURE(startProgram({.triggerMode = TriggerMode::holdToTalk}));
  firstLine = rig->log().lineCount();

  ASSERT_NO_FATAL_FAILURE(dictate(TriggerMode::holdToTalk));

  EXPECT_EQ(statuses(),
            QStringList({"Recording", "Transcribing audio locally", "Transcript saved"}));
  expectCleanEnd();
}

}  // namespace
}  // namespace hushscribe::testing
