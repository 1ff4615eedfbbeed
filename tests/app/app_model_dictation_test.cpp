/*
 * Tests of AppModel's dictation flow, driven entirely through fakes. A hotkey press starts the
 * fake recorder, and the release hands the recording to a fake transcriber whose completion each
 * test fires by hand. The outcome is then typed into the captured field, saved, or reported as
 * status and detail text. Tests check results through the model's status, the indicator's update
 * history and the shared journal of fake calls, which makes call order across collaborators
 * visible. Since much of the model's follow-up runs as queued main-thread work, tests use settle
 * or waitFor before asserting.
 */
#include "app/speech_level.h"
#include "tests/app/app_model_fixture.h"
#include "transcription/transcriber_error.h"

namespace hushscribe::testing {
namespace {

// Expected detail while a dictation is being transcribed and a text field was captured at press
// time.
const char* const kWorkingDetail =
    "Hushscribe processes your recording locally, then tries to insert it directly into the "
    "active text field.";
// Appended to the recording detail when captureTarget found no field, warning the user before the
// transcript exists.
const char* const kNoFieldSuffix =
    " No active text field is selected, so the transcript will be saved in the menu.";
// Expected detail after a successful insertion by any route, paste included, as the route table
// below shows.
const char* const kInsertedDetail = "The transcript was inserted without using the clipboard.";

// Wraps text and language into a successful Outcome. In these tests the language "und" yields the
// status label Auto and "en" yields English.
Outcome<Transcript> transcript(std::string text, std::string language) {
  return Transcript{std::move(text), std::move(language)};
}

// Collapses the indicator's history into its distinct status texts, dropping consecutive repeats.
// Repeated updates while recording then count once: Recording, Recording, Transcribing becomes
// {Recording, Transcribing}.
std::vector<std::string> statusTexts(const FakeHud& hud) {
  std::vector<std::string> texts;
  for (const auto& u : hud.updates) {
    if (texts.empty() || texts.back() != u.status.text) texts.push_back(u.status.text);
  }
  return texts;
}

// A full hold-to-talk cycle. The press records, and the release switches to working without
// stopping the recorder at once. The finished transcript is typed with a trailing space into the
// captured field, and the recording file is then deleted.
TEST_F(AppModelTest, HoldToTalkRecordsTranscribesAndTypes) {
  create();
  model->handleHotkeyPress();
  EXPECT_EQ(model->status(), AppStatus::recording("Recording"));
  EXPECT_EQ(model->statusDetail(), "Release Fn to transcribe immediately.");
  EXPECT_TRUE(model->isRecording());

  model->handleHotkeyRelease();
  EXPECT_EQ(model->status(), AppStatus::working("Transcribing audio locally"));
  EXPECT_EQ(model->statusDetail(), kWorkingDetail);
  // Checked right after release, before any events run. The stop comes later, which is why the
  // waitFor below is needed before the transcriber sees the file.
  EXPECT_FALSE(journalHas("recorder.stop")) << "the recorder keeps the tail of the last word";

  waitFor([&] { return !transcriber().transcriptions.empty(); });
  // The entry encodes the recording path and the language id the transcriber received under
  // default settings.
  EXPECT_TRUE(journalHas("transcribe:/tmp/recording-1.wav:auto"));
  finishTranscription(transcript("hello world", "und"));

  EXPECT_EQ(model->status(), AppStatus::idle("Inserted (Auto)"));
  EXPECT_EQ(model->statusDetail(), kInsertedDetail);
  EXPECT_EQ(model->lastTranscript(), "hello world");
  // The typed text carries a trailing space while lastTranscript does not.
  EXPECT_TRUE(journalHas("typing:field:hello world "));
  EXPECT_TRUE(journalHas("delete:/tmp/recording-1.wav"));
  // A successful transcription leaves the selected model marked ready; the failure test below
  // expects the opposite.
  EXPECT_TRUE(model->isSelectedModelReady());
  // The indicator saw every status in order.
  EXPECT_EQ(statusTexts(hud), (std::vector<std::string>{"Recording", "Transcribing audio locally",
                                                        "Inserted (Auto)"}));
}

TEST_F(AppModelTest, DetectedLanguageNamesTheInsertedStatus) {
  create();
  dictateUntilTranscribing();
  finishTranscription(transcript("good morning", "en"));
  EXPECT_EQ(statusText(), "Inserted (English)");
}

// A second press while already recording must not restart the recorder, so exactly one start
// appears.
TEST_F(AppModelTest, HoldToTalkIgnoresASecondPressWhileRecording) {
  create();
  model->handleHotkeyPress();
  model->handleHotkeyPress();
  EXPECT_EQ(statusText(), "Recording");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "recorder.start"), 1);
  model->handleHotkeyRelease();
  EXPECT_EQ(statusText(), "Transcribing audio locally");
}

// In press-to-toggle the release after the first press changes nothing, and the second press
// itself stops and transcribes. Its release starts nothing either, so the journal shows one start
// and one stop.
TEST_F(AppModelTest, PressToToggleStopsOnlyOnTheSecondPress) {
  store.values["triggerMode"] = "pressToToggle";
  create();
  model->handleHotkeyPress();
  EXPECT_EQ(model->statusDetail(), "Press Fn again to stop and transcribe.");
  model->handleHotkeyRelease();
  EXPECT_EQ(statusText(), "Recording");

  model->handleHotkeyPress();
  EXPECT_EQ(statusText(), "Transcribing audio locally");
  model->handleHotkeyRelease();
  waitFor([&] { return !transcriber().transcriptions.empty(); });
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "recorder.stop"), 1);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "recorder.start"), 1);
}

// Clearing nextTarget makes captureTarget return nullopt. The press detail therefore warns up
// front, and the result is kept in the menu rather than typed.
TEST_F(AppModelTest, WithoutATextFieldTheTranscriptIsSaved) {
  inserter.nextTarget.clear();
  create();
  model->handleHotkeyPress();
  EXPECT_EQ(model->statusDetail(),
            std::string("Release Fn to transcribe immediately.") + kNoFieldSuffix);
  model->handleHotkeyRelease();
  waitFor([&] { return !transcriber().transcriptions.empty(); });
  finishTranscription(transcript("note to self", "und"));
  EXPECT_EQ(model->status(), AppStatus::idle("Transcript saved"));
  EXPECT_EQ(model->statusDetail(),
            "No active text field was available. Use the clipboard button under Latest "
            "transcript to copy it.");
  EXPECT_EQ(model->lastTranscript(), "note to self");
}

// Each row chooses which fake routes succeed and lists the routes expected in the journal. The
// model tries typing, then value replacement, then paste, stopping at the first success. Only when
// all three fail does the status become an error, and the detail then points to the clipboard
// button.
TEST_F(AppModelTest, InsertionRoutesAreTriedInOrder) {
  struct Case {
    bool typing, value, paste;
    std::vector<std::string> routes;
    AppStatus status;
  };
  const Case cases[] = {
      {true, true, true, {"typing"}, AppStatus::idle("Inserted (Auto)")},
      {false, true, true, {"typing", "value"}, AppStatus::idle("Inserted (Auto)")},
      {false, false, true, {"typing", "value", "paste"}, AppStatus::idle("Inserted (Auto)")},
      {false,
       false,
       false,
       {"typing", "value", "paste"},
       AppStatus::error("Could not insert text into the active field")},
  };
  // One model serves every row. Clearing the journal per row limits route extraction to that row's
  // dictation.
  create();
  for (const auto& c : cases) {
    inserter.typingWorks = c.typing;
    inserter.valueWorks = c.value;
    inserter.pasteWorks = c.paste;
    journal.clear();
    dictateUntilTranscribing();
    finishTranscription(transcript("text", "und"));

    std::vector<std::string> routes;
    for (const auto& entry : journal) {
      // Keeps only insertion entries for this transcript, recognised by their field-and-text
      // suffix, and takes the route name before the first colon. For example, "value:field:text "
      // yields "value".
      if (entry.ends_with(":field:text ")) routes.push_back(entry.substr(0, entry.find(':')));
    }
    EXPECT_EQ(routes, c.routes);
    EXPECT_EQ(model->status(), c.status);
    // In these rows c.paste is true exactly when some route succeeded, so it selects between the
    // success detail and the saved detail.
    EXPECT_EQ(model->statusDetail(),
              c.paste ? kInsertedDetail
                      : "The transcript was saved. Use the clipboard button under Latest "
                        "transcript to copy it.");
  }
}

// The trailing space is added only to the inserted text. lastTranscript and the clipboard copy
// keep the text as transcribed, and after the setting is turned off the next insertion has no
// space.
TEST_F(AppModelTest, TrailingSpaceIsInsertedButNotStoredOrCopied) {
  create();
  dictateUntilTranscribing();
  finishTranscription(transcript("Dear team,", "und"));
  EXPECT_TRUE(journalHas("typing:field:Dear team, "));
  EXPECT_EQ(model->lastTranscript(), "Dear team,");
  model->copyLatestTranscript();
  EXPECT_TRUE(journalHas("pasteboard.set:Dear team,"));

  model->setAddTrailingSpace(false);
  dictateUntilTranscribing();
  finishTranscription(transcript("Thanks", "und"));
  // journalHas matches whole entries, so an appended space would make this fail.
  EXPECT_TRUE(journalHas("typing:field:Thanks"));
}

// A TranscriberError with emptyResult maps to its own status text, while the detail is the generic
// failure detail. The recording is still deleted and nothing is typed.
TEST_F(AppModelTest, FailedTranscriptionShowsItsDescriptionAndDeletesTheRecording) {
  create();
  dictateUntilTranscribing();
  finishTranscription(Outcome<Transcript>::failure(
      std::make_exception_ptr(TranscriberError(TranscriberError::Case::emptyResult))));
  EXPECT_EQ(model->status(), AppStatus::error("I did not hear usable text in this recording"));
  EXPECT_EQ(model->statusDetail(), "The transcription did not finish.");
  EXPECT_TRUE(journalHas("delete:/tmp/recording-1.wav"));
  EXPECT_FALSE(journalHas("typing:field:"));
  // A failure clears the model-ready flag, yet the next dictation below still succeeds.
  EXPECT_FALSE(model->isSelectedModelReady());

  // The controller stays usable: the next dictation works from scratch.
  dictateUntilTranscribing();
  finishTranscription(transcript("again", "und"));
  EXPECT_EQ(statusText(), "Inserted (Auto)");
}

// With keepTemporaryAudio on, neither a successful nor a failed dictation deletes its file.
// Switching the setting off then removes all recordings in one deleteAll.
TEST_F(AppModelTest, KeptRecordingsStayUntilTheSettingIsSwitchedOff) {
  store.values["keepTemporaryAudio"] = true;
  create();
  dictateUntilTranscribing();
  finishTranscription(transcript("one", "und"));
  dictateUntilTranscribing();
  finishTranscription(Outcome<Transcript>::failure(failure("engine broke")));
  EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                          [](const std::string& e) { return e.starts_with("delete"); }),
            0);
  model->setKeepTemporaryAudio(false);
  EXPECT_EQ(journal.back(), "deleteAll");
}

// Turning keep off while a recording is still being transcribed postpones deleteAll until that
// dictation finishes. Its own delete comes first and deleteAll is the last entry.
TEST_F(AppModelTest, SwitchingKeepOffMidDictationSparesTheRecordingInUse) {
  store.values["keepTemporaryAudio"] = true;
  create();
  dictateUntilTranscribing();
  model->setKeepTemporaryAudio(false);
  EXPECT_FALSE(journalHas("deleteAll"));
  finishTranscription(transcript("done", "und"));
  EXPECT_TRUE(journalHas("delete:/tmp/recording-1.wav"));
  EXPECT_EQ(journal.back(), "deleteAll");
}

// Quitting while one recording is being transcribed and the next is being recorded: neither
// will become text, so neither stays on disk unless the user keeps recordings.
class QuittingMidDictation : public AppModelTest, public ::testing::WithParamInterface<bool> {};

// The first dictation is transcribing and a second recording is running when the model is
// destroyed. Destruction must stop the recorder and delete both files, unless recordings are kept.
TEST_P(QuittingMidDictation, LeavesOnlyKeptRecordings) {
  const bool keep = GetParam();
  store.values["keepTemporaryAudio"] = keep;
  create();
  dictateUntilTranscribing();
  model->handleHotkeyPress();
  ASSERT_TRUE(model->isRecording());
  // Limits the checks below to what destruction itself records.
  journal.clear();

  model.reset();

  EXPECT_TRUE(journalHas("recorder.stop")) << "the microphone is let go";
  EXPECT_EQ(journalHas("delete:/tmp/recording-1.wav"), !keep);
  EXPECT_EQ(journalHas("delete:/tmp/recording-2.wav"), !keep);
}

// Runs the quitting test once with keep false and once with keep true.
INSTANTIATE_TEST_SUITE_P(KeepingRecordings, QuittingMidDictation, ::testing::Bool());

// A start failure is reported at once and leaves the model not recording. A stop failure surfaces
// only after release, as an error, and nothing reaches the transcriber.
TEST_F(AppModelTest, RecorderFailures) {
  recorder.failStart = true;
  create();
  model->handleHotkeyPress();
  EXPECT_EQ(model->status(), AppStatus::error("Recording failed: Could not start audio recording"));
  EXPECT_EQ(model->statusDetail(), "Check microphone access and try again.");
  EXPECT_FALSE(model->isRecording());

  recorder.failStart = false;
  recorder.failStop = true;
  model->handleHotkeyPress();
  model->handleHotkeyRelease();
  // The stop runs after release rather than inside it, so the error is awaited instead of checked
  // immediately.
  waitFor([&] { return statusCase() == AppStatus::Case::error; });
  EXPECT_EQ(model->status(), AppStatus::error("No recording was in progress"));
  EXPECT_EQ(model->statusDetail(), "The transcription did not finish.");
  EXPECT_TRUE(transcriber().transcriptions.empty());
}

// Simulates the input disappearing: the meter reports not recording together with inputLost. The
// model notices asynchronously, stops the recorder, keeps the partial file and names its path in
// the detail, and the indicator shows the same error.
TEST_F(AppModelTest, LosingTheInputMidRecordingKeepsWhatWasRecordedAndSaysWhy) {
  create();
  recorder.meter.power = -28.5;
  model->handleHotkeyPress();
  // A nonzero level proves the meter has been polled before the failure is injected.
  waitFor([&] { return model->currentSpeechLevel() > 0; });

  recorder.meter.recording = false;
  recorder.meter.failed = RecorderError(RecorderError::Case::inputLost);
  waitFor([&] { return statusCase() == AppStatus::Case::error; });
  EXPECT_EQ(model->status(),
            AppStatus::error("The recording stopped: the microphone is no longer available."));
  EXPECT_EQ(model->statusDetail(), "What was recorded until then is kept in /tmp/recording-1.wav.");
  EXPECT_EQ(hud.updates.back().status, model->status());
  EXPECT_FALSE(model->isRecording());
  EXPECT_EQ(model->currentSpeechLevel(), 0);
  EXPECT_FALSE(recorder.recording) << "the recorder was stopped, which completes its file";

  // A release arriving after the failure must neither start a transcription nor replace the error.
  model->handleHotkeyRelease();  // the user lets go of the key only now
  settle();
  EXPECT_EQ(model->status().kind, AppStatus::Case::error);
  EXPECT_TRUE(transcriber().transcriptions.empty());

  // The next press records afresh, and finishing it leaves the kept recording alone.
  recorder.meter.failed.reset();
  recorder.meter.recording = true;
  dictateUntilTranscribing();
  finishTranscription(transcript("again", "und"));
  EXPECT_EQ(statusText(), "Inserted (Auto)");
  EXPECT_TRUE(journalHas("delete:/tmp/recording-2.wav"));
  // recording-1 stays on disk because it was kept for the user; only the new recording is deleted
  // and no deleteAll runs.
  EXPECT_FALSE(journalHas("delete:/tmp/recording-1.wav"));
  EXPECT_FALSE(journalHas("deleteAll"));
}

// Accessibility trust and microphone authorization are read again on every press. An untrusted
// state blocks the press before the recorder starts. A denied microphone triggers a request whose
// refusal becomes an error, and a granted request lets the press go on to recording.
TEST_F(AppModelTest, PermissionsAreCheckedOnEveryPress) {
  permissions.trusted = false;
  create();
  model->handleHotkeyPress();
  EXPECT_EQ(model->status(),
            AppStatus::error("Grant Accessibility access first to insert text directly"));
  EXPECT_EQ(model->statusDetail(),
            "Without Accessibility, Hushscribe cannot type directly into other apps.");
  EXPECT_FALSE(journalHas("recorder.start"));

  permissions.trusted = true;  // granted while the program runs
  permissions.microphone = MicrophoneAuthorization::denied;
  model->handleHotkeyPress();
  // The access request answers through a callback, so queued work runs before the checks.
  settle();
  EXPECT_TRUE(journalHas("requestMicrophoneAccess"));
  EXPECT_EQ(model->status(), AppStatus::error("Microphone access is required for dictation"));
  EXPECT_EQ(
      model->statusDetail(),
      "Check that a microphone is connected and that your sound settings let Hushscribe record.");
  EXPECT_FALSE(journalHas("recorder.start"));

  permissions.grantOnRequest = true;
  model->handleHotkeyPress();
  settle();
  EXPECT_TRUE(model->microphoneEnabled());
  EXPECT_EQ(statusText(), "Recording");
}

// Fn cannot be seen in every session; the monitor then acts on its fallback, and the texts that
// tell the user what to press must name that.
TEST_F(AppModelTest, WhileFnFallsBackTheTextsNameTheFallbackCombination) {
  // With fnFallback set, the monitor reports a key combination as the binding in effect, and the
  // model's texts use its label instead of Fn.
  monitor.watch.fnFallback = true;
  monitor.watch.effectiveBinding = {HotkeyBinding::Kind::keyCombo, 49,
                                    modifier::control | modifier::option,
                                    "Control + Option + Space"};
  create();
  EXPECT_EQ(model->statusDetail(),
            "Hold your chosen hotkey to record, then release it to stop. Current hotkey: Control "
            "+ Option + Space.");
  model->handleHotkeyPress();
  // rfind at position 0 checks only that the detail starts with this prefix.
  EXPECT_EQ(model->statusDetail().rfind("Release Control + Option + Space to transcribe", 0), 0u)
      << model->statusDetail();
}

// Changing the hotkey while idle rewrites the idle detail and restarts monitoring with the new
// label. While recording, neither a hotkey change nor a trigger-mode change rewrites the detail
// already shown.
TEST_F(AppModelTest, HotkeyChangeUpdatesTheIdleDetailOnly) {
  create();
  EXPECT_EQ(model->statusDetail(),
            "Hold your chosen hotkey to record, then release it to stop. Current hotkey: Fn.");
  const HotkeyBinding combo{HotkeyBinding::Kind::keyCombo, 49, modifier::control | modifier::option,
                            "Control + Option + Space"};
  model->setSelectedHotkey(combo);
  EXPECT_EQ(model->statusDetail(),
            "Hold your chosen hotkey to record, then release it to stop. Current hotkey: Control "
            "+ Option + Space.");
  EXPECT_EQ(journal.back(), "startMonitoring:Control + Option + Space");

  model->handleHotkeyPress();
  model->setSelectedHotkey(HotkeyBinding::defaultBinding());
  EXPECT_EQ(model->statusDetail(), "Release Control + Option + Space to transcribe immediately.");

  model->setTriggerMode(TriggerMode::pressToToggle);  // while recording: detail untouched
  EXPECT_EQ(model->statusDetail(), "Release Control + Option + Space to transcribe immediately.");
}

// copyLatestTranscript does nothing when there is no transcript yet or when the latest one is only
// whitespace, and the status stays as it was. Otherwise it clears the pasteboard, sets the text
// and reports the copy.
TEST_F(AppModelTest, CopyLatestTranscript) {
  create();
  model->copyLatestTranscript();  // nothing transcribed yet
  EXPECT_FALSE(journalHas("pasteboard.clear"));

  dictateUntilTranscribing();
  finishTranscription(transcript(" \n\t ", "und"));  // adapters never do this; still harmless
  const AppStatus before = model->status();
  model->copyLatestTranscript();
  EXPECT_FALSE(journalHas("pasteboard.clear"));
  EXPECT_EQ(model->status(), before);

  dictateUntilTranscribing();
  finishTranscription(transcript("Ship it", "und"));
  model->copyLatestTranscript();
  EXPECT_EQ(model->status(), AppStatus::idle("Copied to clipboard"));
  EXPECT_EQ(model->statusDetail(), "Latest transcript copied to the clipboard.");
  EXPECT_EQ(journal.back(), "pasteboard.set:Ship it");
  // end()[-2] is the entry before the last, so the clear must come directly before the set.
  EXPECT_EQ(journal.end()[-2], "pasteboard.clear");
}

// Maps meter power to a level between 0 and 1. Values of -45 and below give 0, values of -12 and
// above give 1, and the cases in between fit a straight line over that 33-wide span. For example,
// (-28.5 + 45) / 33 = 0.5 and (-40.05 + 45) / 33 = 0.15. NaN and negative infinity give 0.
TEST(SpeechLevel, FromPower) {
  const std::pair<double, double> cases[] = {
      {-50, 0}, {-45, 0}, {-28.5, 0.5}, {-12, 1}, {-5, 1}, {0, 1}, {-40.05, 0.15},
  };
  for (const auto& [power, level] : cases) {
    EXPECT_NEAR(speechLevelFromPower(power), level, 1e-9) << power;
  }
  EXPECT_EQ(speechLevelFromPower(std::nan("")), 0);
  EXPECT_EQ(speechLevelFromPower(-std::numeric_limits<double>::infinity()), 0);
}

// While recording, the model polls the meter and hands the level both to currentSpeechLevel and to
// the indicator alongside the Recording status. Release resets the level to 0 and stops the
// polling; an unchanged refresh count over 250 ms shows this.
TEST_F(AppModelTest, SpeechLevelFeedsTheIndicatorWhileRecording) {
  create();
  recorder.meter.power = -28.5;
  model->handleHotkeyPress();
  waitFor([&] { return recorder.meter.refreshes >= 2; });
  EXPECT_DOUBLE_EQ(model->currentSpeechLevel(), 0.5);
  EXPECT_EQ(hud.updates.back().status.text, "Recording");
  EXPECT_DOUBLE_EQ(hud.updates.back().level, 0.5);

  model->handleHotkeyRelease();
  EXPECT_EQ(model->currentSpeechLevel(), 0);
  const int refreshes = recorder.meter.refreshes;
  QTest::qWait(250);
  EXPECT_EQ(recorder.meter.refreshes, refreshes) << "the timer stops with the recording";
}

// A press while an earlier dictation is still transcribing starts a new one; each dictation keeps
// its own field, and the earlier result does not take over the newer one's status.
TEST_F(AppModelTest, OverlappingDictationsKeepTheirOwnTargets) {
  // The earlier transcript goes into the field captured at its own press, although a newer
  // recording is running. The status stays Recording, while lastTranscript already holds the
  // earlier text.
  create();
  inserter.nextTarget = "first";
  dictateUntilTranscribing();
  inserter.nextTarget = "second";
  model->handleHotkeyPress();
  ASSERT_EQ(statusText(), "Recording");

  finishTranscription(transcript("earlier", "und"));
  EXPECT_TRUE(journalHas("typing:first:earlier "));
  EXPECT_EQ(statusText(), "Recording");
  EXPECT_EQ(model->lastTranscript(), "earlier");

  model->handleHotkeyRelease();
  waitFor([&] { return !transcriber().transcriptions.empty(); });
  finishTranscription(transcript("later", "und"));
  EXPECT_TRUE(journalHas("typing:second:later "));
  EXPECT_EQ(statusText(), "Inserted (Auto)");
}

// whileInserting makes the second dictation complete in the middle of the first one's typing. The
// second insertion starts only after the first has ended and its file is deleted, so insertions
// run one at a time.
TEST_F(AppModelTest, ADictationCompletingWhileAnotherIsInsertedWaitsItsTurn) {
  create();
  inserter.nextTarget = "first";
  dictateUntilTranscribing();
  inserter.nextTarget = "second";
  dictateUntilTranscribing();
  inserter.whileInserting = [&] { finishTranscription(transcript("later", "und")); };

  finishTranscription(transcript("earlier", "und"));

  // Slices the journal from the first insertion onward, so earlier entries such as captureTarget
  // are ignored.
  const Journal routes(std::find(journal.begin(), journal.end(), "typing:first:earlier "),
                       journal.end());
  EXPECT_EQ(routes,
            (Journal{"typing:first:earlier ", "typing ended:first", "delete:/tmp/recording-1.wav",
                     "typing:second:later ", "delete:/tmp/recording-2.wav"}));
  EXPECT_EQ(statusText(), "Inserted (Auto)");
  EXPECT_EQ(model->lastTranscript(), "later");
}

// After release the recorder keeps running briefly to capture the tail, and a press in that window
// starts no second recording.
TEST_F(AppModelTest, PressDuringTheRecordingTailIsIgnored) {
  create();
  model->handleHotkeyPress();
  model->handleHotkeyRelease();
  model->handleHotkeyPress();  // within the 90 ms tail
  EXPECT_EQ(statusText(), "Transcribing audio locally");
  waitFor([&] { return !transcriber().transcriptions.empty(); });
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "recorder.start"), 1);
}

// A callback invoked from another thread only posts the press to the main thread, so the model
// changes only once events are processed. The release callback is invoked after the model is gone
// and must then do nothing.
TEST_F(AppModelTest, HotkeyCallbacksRunOnTheMainThreadAndHoldTheModelWeakly) {
  create();
  ASSERT_TRUE(monitor.press);
  std::thread([&] { monitor.press(); }).join();
  EXPECT_FALSE(model->isRecording()) << "the callback only schedules the press";
  settle();
  EXPECT_TRUE(model->isRecording());

  // The monitor belongs to the model after takeParts, so the callback is copied out before the
  // model and its monitor are destroyed.
  auto release = monitor.release;
  model.reset();
  release();
  settle();  // must not touch the destroyed model
}

}  // namespace
}  // namespace hushscribe::testing
