// The dictation state machine of AppModel: hotkey press and release, recording, transcription,
// insertion and live speech-level metering.
#include <chrono>
#include <utility>

#include "app/app_model.h"
#include "app/speech_level.h"
#include "engines/common/logging.h"

namespace hushscribe {
namespace {

constexpr int kRecordingTailMilliseconds = 90;
constexpr int kSpeechLevelIntervalMilliseconds = 80;
constexpr const char* kNotFinishedDetail = "The transcription did not finish.";

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The time each stage of a dictation takes, at debug level, for tracing where the wait goes.
void logStage(const char* stage, double milliseconds, const char* since) {
  logging::logger("AppModel")->debug("{} after {:.1f} ms since {}", stage, milliseconds, since);
}

}  // namespace

void AppModel::handleHotkeyPress() {
  if (isRecording_) {
    if (settings_.triggerMode == TriggerMode::pressToToggle) finishRecording(true);
    return;
  }
  if (isFinishingRecording_) return;

  refreshPermissions(false);
  if (!accessibilityEnabled_) {
    showStatus(AppStatus::error("Grant Accessibility access first to insert text directly"),
               "Without Accessibility, Hushscribe cannot type directly into other apps.");
    return;
  }
  if (!microphoneEnabled_) {
    requestMicrophonePermission([this] {
      // Another press may have started a recording while the request was open.
      if (microphoneEnabled_ && !isRecording_ && !isFinishingRecording_) startRecording();
    });
    return;
  }
  startRecording();
}

void AppModel::handleHotkeyRelease() { finishRecording(false); }

void AppModel::startRecording() {
  activeTarget_ = parts_.inserter->captureTarget();
  try {
    parts_.recorder->start();
  } catch (const std::exception& e) {
    showStatus(AppStatus::error(std::string("Recording failed: ") + e.what()),
               "Check microphone access and try again.");
    return;
  }
  ++dictationCount_;
  ++dictationsInFlight_;
  isRecording_ = true;
  startSpeechLevelTimer();

  const std::string label = activeHotkeyLabel();
  std::string detail = settings_.triggerMode == TriggerMode::holdToTalk
                           ? "Release " + label + " to transcribe immediately."
                           : "Press " + label + " again to stop and transcribe.";
  if (!activeTarget_) {
    detail += " No active text field is selected, so the transcript will be saved in the menu.";
  }
  showStatus(AppStatus::recording("Recording"), std::move(detail));
}

void AppModel::finishRecording(bool fromSecondPress) {
  if (settings_.triggerMode == TriggerMode::pressToToggle && !fromSecondPress) return;
  if (!isRecording_) return;

  isRecording_ = false;
  stopSpeechLevelTimer();
  showStatus(AppStatus::working("Transcribing audio locally"),
             "Hushscribe processes your recording locally, then tries to insert it directly into "
             "the active text field.");

  Dictation dictation{dictationCount_,
                      std::exchange(activeTarget_, std::nullopt),
                      {},
                      std::chrono::steady_clock::now()};
  // The recorder keeps running for a moment so the end of the last word is not cut off.
  isFinishingRecording_ = true;
  QTimer::singleShot(kRecordingTailMilliseconds, Qt::PreciseTimer, this,
                     [this, dictation = std::move(dictation)]() mutable {
                       isFinishingRecording_ = false;
                       stopAndTranscribe(std::move(dictation));
                     });
}

void AppModel::stopAndTranscribe(Dictation dictation) {
  try {
    dictation.location = parts_.recorder->stop();
  } catch (const std::exception& e) {
    showStatus(AppStatus::error(e.what()), kNotFinishedDetail);
    dictationEnded();
    return;
  }
  logStage("Recorder stopped", millisecondsSince(dictation.endedAt), "the recording ended");
  const auto transcriptionStart = std::chrono::steady_clock::now();
  // A transcription keeps the transcriber it started with, even when another model is chosen or
  // an update replaces it meanwhile.
  const auto transcriber = transcriber_;
  transcribersInUse_.emplace(dictation.id, transcriber);
  recordingsInTranscription_.emplace(dictation.id, dictation.location);
  const std::filesystem::path location = dictation.location;
  transcriber->transcribe(
      location, settings_.languageMode,
      onMainThread<Outcome<Transcript>>([this, dictation = std::move(dictation),
                                         transcriptionStart](const Outcome<Transcript>& outcome) {
        logStage("Transcription ended", millisecondsSince(transcriptionStart), "it started");
        const auto used = transcribersInUse_.extract(dictation.id);
        recordingsInTranscription_.erase(dictation.id);
        if (outcome.ok() && used.mapped() == transcriber_) {
          publish(isSelectedModelReady_, true, &AppModel::isSelectedModelReadyChanged);
        }
        completeDictation(dictation, outcome);
      }));
}

void AppModel::completeDictation(const Dictation& dictation, const Outcome<Transcript>& outcome) {
  if (isCompletingDictation_) {
    waitingCompletions_.emplace_back(dictation, outcome);
    return;
  }
  isCompletingDictation_ = true;
  finishDictation(dictation, outcome);
  while (!waitingCompletions_.empty()) {
    const auto [waiting, waitingOutcome] = std::move(waitingCompletions_.front());
    waitingCompletions_.pop_front();
    finishDictation(waiting, waitingOutcome);
  }
  isCompletingDictation_ = false;
}

void AppModel::finishDictation(const Dictation& dictation, const Outcome<Transcript>& outcome) {
  if (outcome.ok()) {
    publish(lastTranscript_, outcome.value().text, &AppModel::lastTranscriptChanged);
    logging::logger("AppModel")->debug("Latest transcript: {}", lastTranscript_);
    insertTranscript(dictation, outcome.value());
  } else if (isLatestDictation(dictation)) {
    showStatus(AppStatus::error(outcome.errorDescription()), kNotFinishedDetail);
  }
  deleteRecordingUnlessKept(dictation.location);
  dictationEnded();
}

void AppModel::insertTranscript(const Dictation& dictation, const Transcript& transcript) {
  const std::string text = settings_.addTrailingSpace ? transcript.text + " " : transcript.text;
  if (!dictation.target) {
    if (isLatestDictation(dictation)) {
      showStatus(AppStatus::idle("Transcript saved"),
                 "No active text field was available. Use the clipboard button under Latest "
                 "transcript to copy it.");
    }
    return;
  }
  auto& inserter = *parts_.inserter;
  const auto insertionStart = std::chrono::steady_clock::now();
  const bool inserted = inserter.insertByTyping(text, *dictation.target) ||
                        inserter.insertByReplacingValue(text, *dictation.target) ||
                        inserter.insertByPasting(text, *dictation.target);
  logStage("Insertion ended", millisecondsSince(insertionStart), "it started");
  logStage("Insertion ended", millisecondsSince(dictation.endedAt), "the recording ended");
  // An earlier dictation that finishes during a newer one still delivers its text, but the
  // status line belongs to the newer one.
  if (!isLatestDictation(dictation)) return;
  if (inserted) {
    showStatus(
        AppStatus::idle("Inserted (" + LanguageMode::lookup(transcript.languageCode).title + ")"),
        "The transcript was inserted without using the clipboard.");
  } else {
    showStatus(AppStatus::error("Could not insert text into the active field"),
               "The transcript was saved. Use the clipboard button under Latest transcript to "
               "copy it.");
  }
}

void AppModel::endFailedRecording(const std::string& description) {
  isRecording_ = false;
  stopSpeechLevelTimer();
  activeTarget_.reset();
  // The file is the only copy of the words spoken before the input went away, so it stays.
  std::string detail = kNotFinishedDetail;
  try {
    detail = "What was recorded until then is kept in " + parts_.recorder->stop().string() + ".";
  } catch (const std::exception&) {
    // Nothing was left to finish, so there is no file to point to.
  }
  showStatus(AppStatus::error(description), std::move(detail));
  dictationEnded();
}

void AppModel::deleteRecordingUnlessKept(const std::filesystem::path& location) {
  if (!settings_.keepTemporaryAudio) parts_.recorder->deleteRecording(location);
}

// Quitting in the middle of a dictation: what is being recorded or transcribed will never be
// text, and a recording the user did not ask to keep must not stay behind on disk.
void AppModel::discardUnfinishedRecordings() noexcept {
  if (isRecording_ || isFinishingRecording_) {
    try {
      deleteRecordingUnlessKept(parts_.recorder->stop());
    } catch (const std::exception&) {
      // The recorder had nothing left to finish, so no file to remove.
    }
  }
  for (const auto& [id, location] : recordingsInTranscription_) deleteRecordingUnlessKept(location);
}

void AppModel::dictationEnded() {
  --dictationsInFlight_;
  if (dictationsInFlight_ == 0 && deleteAllWhenIdle_) {
    deleteAllWhenIdle_ = false;
    if (!settings_.keepTemporaryAudio) parts_.recorder->deleteAllRecordings();
  }
}

// Speech level ---------------------------------------------------------------------------------

void AppModel::startSpeechLevelTimer() {
  stopSpeechLevelTimer();
  currentSpeechLevel_ = 0;
  speechLevelTimer_ = new QTimer(this);
  speechLevelTimer_->setTimerType(Qt::PreciseTimer);
  speechLevelTimer_->setInterval(kSpeechLevelIntervalMilliseconds);
  connect(speechLevelTimer_, &QTimer::timeout, this, &AppModel::sampleSpeechLevel);
  speechLevelTimer_->start();
}

void AppModel::stopSpeechLevelTimer() {
  delete std::exchange(speechLevelTimer_, nullptr);
  currentSpeechLevel_ = 0;
}

void AppModel::sampleSpeechLevel() {
  if (!isRecording_) return;
  RecorderMeter* meter = parts_.recorder->recorder();
  if (const auto failure = meter ? meter->failure() : std::nullopt) {
    endFailedRecording(failure->what());
    return;
  }
  double level = 0;
  if (meter && meter->isRecording()) {
    meter->updateMeters();
    level = speechLevelFromPower(meter->averagePower(0));
  }
  currentSpeechLevel_ = level;
  parts_.hud->update(status_, statusDetail_, currentSpeechLevel_);
}

}  // namespace hushscribe
