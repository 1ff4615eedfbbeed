/*
 * Test doubles for the collaborators AppModel receives. Most of them write each call they get as a
 * text entry into one shared Journal, and all of them expose public fields that tests set to
 * choose results or failures. The inserter, recorder, meter, permissions and login items return
 * canned outcomes. The hotkey monitor keeps its callbacks for tests to fire, and the transcriber
 * and downloader hold completions until a test releases them. Tests match the entry formats, such
 * as route:target:text, exactly.
 */
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "audio/recorder_error.h"
#include "tests/support/memory_preference_store.h"

namespace hushscribe::testing {

// Every fake appends what it was asked to one shared journal, so tests can check call order
// across collaborators.
using Journal = std::vector<std::string>;

// An accessibility element identified by a string. Every attribute read and write fails, and the
// hash follows the name. Equality is by identity, so two elements with the same name still differ.
class FakeElement final : public AXElement {
 public:
  explicit FakeElement(std::string name) : name(std::move(name)) {}
  std::optional<AXAttributeValue> copyAttributeValue(std::string_view) const override {
    return std::nullopt;
  }
  bool setAttributeValue(std::string_view, const AXAttributeValue&) override { return false; }
  std::optional<bool> isAttributeSettable(std::string_view) const override { return std::nullopt; }
  std::optional<pid_t> pid() const override { return 4242; }
  std::size_t hash() const override { return std::hash<std::string>{}(name); }
  bool isEqual(const AXElement& other) const override { return this == &other; }
  std::string name;
};

// Reads the name back from a target. The static_cast relies on the target's element being a
// FakeElement, as those made by captureTarget below are.
inline std::string nameOf(const TextInsertionTarget& target) {
  return static_cast<const FakeElement&>(*target.element).name;
}

class FakeInserter final : public TextInserter {
 public:
  explicit FakeInserter(Journal& journal) : journal_(journal) {}

  // Journals every capture and returns a new element named by nextTarget, or nullopt when
  // nextTarget is empty.
  std::optional<TextInsertionTarget> captureTarget() override {
    journal_.push_back("captureTarget");
    if (nextTarget.empty()) return std::nullopt;
    return TextInsertionTarget{std::make_shared<FakeElement>(nextTarget)};
  }
  bool insertByTyping(const std::string& text, const TextInsertionTarget& t) override {
    return route("typing", typingWorks, text, t);
  }
  bool insertByReplacingValue(const std::string& text, const TextInsertionTarget& t) override {
    return route("value", valueWorks, text, t);
  }
  bool insertByPasting(const std::string& text, const TextInsertionTarget& t) override {
    return route("paste", pasteWorks, text, t);
  }

  std::string nextTarget = "field";  // empty: no text field has the focus
  bool typingWorks = true;
  bool valueWorks = true;
  bool pasteWorks = true;
  std::function<void()> whileInserting;  // runs once, inside the next route

 private:
  // Logs route:target:text before returning the configured result, so every route tried appears
  // even when it fails. whileInserting is cleared before it runs, so a nested route call from
  // inside it does not run it again. The "ended" entry marks when this route finishes.
  bool route(const char* name, bool works, const std::string& text, const TextInsertionTarget& t) {
    journal_.push_back(std::string(name) + ":" + nameOf(t) + ":" + text);
    if (whileInserting) {
      // Like the real inserter's wait for the field, which lets other events run meanwhile.
      std::exchange(whileInserting, nullptr)();
      journal_.push_back(std::string(name) + " ended:" + nameOf(t));
    }
    return works;
  }
  Journal& journal_;
};

// Reports the recording state, failure and power that the test set. updateMeters only counts
// calls, which lets tests tell whether polling continues.
class FakeMeter final : public RecorderMeter {
 public:
  bool isRecording() const override { return recording; }
  std::optional<RecorderError> failure() const override { return failed; }
  void updateMeters() override { ++refreshes; }
  float averagePower(int) const override { return power; }

  bool recording = true;
  std::optional<RecorderError> failed;  // set together with `recording = false`
  // Lies below -45, so the speech level stays 0 unless a test sets power.
  float power = -100;
  int refreshes = 0;
};

// Numbers each recording inside folder. A start failure throws after journaling and leaves
// recording false. stop throws notRecording when nothing is recording or failStop is set. The
// meter is exposed only while recording.
class FakeRecorder final : public AudioRecorder {
 public:
  explicit FakeRecorder(Journal& journal) : journal_(journal) {}

  void start() override {
    journal_.push_back("recorder.start");
    if (failStart) throw RecorderError(RecorderError::Case::failedToStart);
    // count is incremented before use, so the first file is /tmp/recording-1.wav and the next is
    // recording-2.
    current = (folder / ("recording-" + std::to_string(++count) + ".wav")).string();
    recording = true;
  }
  std::filesystem::path stop() override {
    journal_.push_back("recorder.stop");
    if (!recording || failStop) throw RecorderError(RecorderError::Case::notRecording);
    recording = false;
    return current;
  }
  // Deletions are only journaled; no file is touched.
  void deleteRecording(const std::filesystem::path& location) noexcept override {
    journal_.push_back("delete:" + location.string());
  }
  void deleteAllRecordings() noexcept override { journal_.push_back("deleteAll"); }
  RecorderMeter* recorder() override { return recording ? &meter : nullptr; }

  FakeMeter meter;
  std::filesystem::path folder = "/tmp";  // where the recordings are said to be
  bool failStart = false;
  bool failStop = false;
  bool recording = false;
  std::string current;
  int count = 0;

 private:
  Journal& journal_;
};

// Keeps the latest callbacks so tests can fire them directly or from another thread. currentWatch
// returns whatever the test placed in watch.
class FakeHotkeyMonitor final : public HotkeyMonitor {
 public:
  explicit FakeHotkeyMonitor(Journal& journal) : journal_(journal) {}
  void startMonitoring(const HotkeyBinding& binding, std::function<void()> onPress,
                       std::function<void()> onRelease) override {
    journal_.push_back("startMonitoring:" + binding.displayLabel);
    press = std::move(onPress);
    release = std::move(onRelease);
  }
  HotkeyWatch currentWatch() const override { return watch; }
  std::function<void()> press;
  std::function<void()> release;
  HotkeyWatch watch;

 private:
  Journal& journal_;
};

// One call to the indicator's update, kept for later inspection.
struct HudUpdate {
  AppStatus status;
  std::string detail;
  double level;
};

// Stores every update in order for the status-sequence and level checks; configure is journaled
// with its raw values.
class FakeHud final : public StatusIndicator {
 public:
  explicit FakeHud(Journal& journal) : journal_(journal) {}
  void configure(HUDPosition position, HUDStyle style) override {
    journal_.push_back("hud.configure:" + std::string(rawValue(position)) + ":" +
                       std::string(rawValue(style)));
  }
  void update(const AppStatus& status, const std::string& detail, double level) override {
    updates.push_back({status, detail, level});
  }
  std::vector<HudUpdate> updates;

 private:
  Journal& journal_;
};

// Answers the access request synchronously. With grantOnRequest the authorization also becomes
// authorized, so later checks see the grant. Trust checks journal whether a prompt was asked for.
class FakePermissions final : public PermissionsService {
 public:
  explicit FakePermissions(Journal& journal) : journal_(journal) {}
  void requestMicrophoneAccess(std::function<void(bool)> done) override {
    journal_.push_back("requestMicrophoneAccess");
    if (grantOnRequest) microphone = MicrophoneAuthorization::authorized;
    done(grantOnRequest);
  }
  MicrophoneAuthorization microphoneAuthorization() override { return microphone; }
  bool isAccessibilityTrusted(bool prompt) override {
    journal_.push_back(prompt ? "trust?prompt" : "trust?");
    return trusted;
  }
  bool trusted = true;
  MicrophoneAuthorization microphone = MicrophoneAuthorization::authorized;
  bool grantOnRequest = false;

 private:
  Journal& journal_;
};

class FakeLoginItems final : public LoginItemService {
 public:
  bool isEnabled() override { return enabled; }
  std::string unavailableReason() const override { return unavailable; }
  // Throws when fail is set, leaving enabled unchanged.
  void setEnabled(bool value) override {
    if (fail) throw std::runtime_error("needs approval");
    enabled = value;
  }
  bool enabled = false;
  bool fail = false;
  std::string unavailable;
};

// Answers at once with revision as set, nullopt included.
class FakeUpdateChecker final : public ModelUpdateChecker {
 public:
  explicit FakeUpdateChecker(Journal& journal) : journal_(journal) {}
  void latestRevision(const std::string& repositoryId,
                      std::function<void(std::optional<std::string>)> done) override {
    journal_.push_back("latestRevision:" + repositoryId);
    done(revision);
  }
  std::optional<std::string> revision;

 private:
  Journal& journal_;
};

// Queues each download completion in pending for a test to run later.
class FakeUpdateDownloader final : public ModelUpdateDownloader {
 public:
  void downloadParakeetModels(std::function<void(Outcome<>)> done) override {
    pending.push_back(std::move(done));
  }
  std::deque<std::function<void(Outcome<>)>> pending;
};

class FakePasteboard final : public Pasteboard {
 public:
  explicit FakePasteboard(Journal& journal) : journal_(journal) {}
  void clearContents() override { journal_.push_back("pasteboard.clear"); }
  void setString(const std::string& text) override { journal_.push_back("pasteboard.set:" + text); }
  // Always reports an empty pasteboard; clear, set and write are only journaled.
  std::vector<Item> items() const override { return {}; }
  void writeItems(const std::vector<Item>&) override { journal_.push_back("pasteboard.write"); }

 private:
  Journal& journal_;
};

// Holds completions until the test releases them, like an engine that is still working. Like an
// engine whose calls end with their adapter, it fails the transcriptions still held when it goes.
class FakeTranscriber final : public Transcriber {
 public:
  FakeTranscriber(ModelChoice model, Journal& journal) : model(model), journal_(journal) {}
  ~FakeTranscriber() override {
    for (auto& done : transcriptions) done(Outcome<Transcript>::failure(cancelled()));
  }
  FakeTranscriber(const FakeTranscriber&) = delete;
  FakeTranscriber& operator=(const FakeTranscriber&) = delete;

  // prepare and transcribe only journal and queue their callbacks; a test completes them later,
  // for example through finishTranscription.
  void prepare(PrepareDone done) override {
    journal_.push_back("prepare:" + std::string(rawValue(model)));
    prepares.push_back(std::move(done));
  }
  void transcribe(std::filesystem::path location, LanguageMode language,
                  TranscribeDone done) override {
    // Produces entries such as transcribe:/tmp/recording-1.wav:auto.
    journal_.push_back("transcribe:" + location.string() + ":" + language.id);
    transcriptions.push_back(std::move(done));
  }

  ModelChoice model;
  std::deque<PrepareDone> prepares;
  std::deque<TranscribeDone> transcriptions;

 private:
  static std::exception_ptr cancelled() {
    return std::make_exception_ptr(std::runtime_error("The transcription was cancelled"));
  }
  Journal& journal_;
};

// Builds an exception with the given description for use as an Outcome failure.
inline std::exception_ptr failure(const char* description) {
  return std::make_exception_ptr(std::runtime_error(description));
}

}  // namespace hushscribe::testing
