/*
 * Fixture that owns every fake until create or takeParts moves them into an AppModel. Protected
 * references keep the fakes reachable afterward for as long as the model lives. The model builds
 * transcribers through makeTranscriber, and each one is also kept here, so transcriber() means the
 * most recently made one. Helpers drive dictations and pump the Qt event loop, because results
 * appear only after queued tasks run.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "tests/app/app_model_fakes.h"

namespace hushscribe::testing {

// Builds an AppModel over fakes. Tests adjust the fakes and `preferences` before `create()`.
class AppModelTest : public ::testing::Test {
 protected:
  // journal is declared before the owned fakes, so it exists when they bind to it. Each reference
  // is initialised from its unique_ptr, which is declared earlier and so initialised first.
  AppModelTest()
      : store_(std::make_unique<MemoryPreferenceStore>()),
        loginItems_(std::make_unique<FakeLoginItems>()),
        permissions_(std::make_unique<FakePermissions>(journal)),
        inserter_(std::make_unique<FakeInserter>(journal)),
        recorder_(std::make_unique<FakeRecorder>(journal)),
        monitor_(std::make_unique<FakeHotkeyMonitor>(journal)),
        hud_(std::make_unique<FakeHud>(journal)),
        checker_(std::make_unique<FakeUpdateChecker>(journal)),
        downloader_(std::make_unique<FakeUpdateDownloader>()),
        pasteboard_(std::make_unique<FakePasteboard>(journal)),
        store(*store_),
        loginItems(*loginItems_),
        permissions(*permissions_),
        inserter(*inserter_),
        recorder(*recorder_),
        monitor(*monitor_),
        hud(*hud_),
        checker(*checker_),
        downloader(*downloader_) {}

  void create(bool developmentMode = false) {
    model = std::make_unique<AppModel>(takeParts(developmentMode));
  }

  // Hands the fakes over to a model the test builds itself; call at most once.
  AppModelParts takeParts(bool developmentMode = false) {
    AppModelParts parts;
    parts.preferenceStore = std::move(store_);
    parts.loginItems = std::move(loginItems_);
    parts.permissions = std::move(permissions_);
    parts.inserter = std::move(inserter_);
    parts.recorder = std::move(recorder_);
    parts.hotkeyMonitor = std::move(monitor_);
    parts.hud = std::move(hud_);
    parts.modelUpdateChecker = std::move(checker_);
    parts.modelUpdateDownloader = std::move(downloader_);
    parts.pasteboard = std::move(pasteboard_);
    // The fixture keeps its own shared_ptr to each transcriber, so tests can drive it after the
    // model has taken it.
    parts.makeTranscriber = [this](ModelChoice choice) {
      transcribers.push_back(std::make_shared<FakeTranscriber>(choice, journal));
      return transcribers.back();
    };
    parts.developmentMode = developmentMode;
    return parts;
  }

  // Lets queued main-thread tasks run, including the tasks those tasks queue in turn.
  static void settle() {
    // Ten rounds cover a fixed depth of chained tasks; work on timers or chained deeper is not
    // awaited, which is what waitFor is for.
    for (int round = 0; round < 10; ++round) QCoreApplication::processEvents();
  }

  static void waitFor(const std::function<bool()>& condition) {
    // Processes events until the condition holds and fails after 3000 ms. The ASSERT returns only
    // from this helper, so the calling test continues after a timeout.
    ASSERT_TRUE(QTest::qWaitFor(condition, 3000));
  }

  // Requires that the model has already made at least one transcriber.
  FakeTranscriber& transcriber() { return *transcribers.back(); }

  // Press and release in hold-to-talk, then wait until the recording reaches the transcriber.
  void dictateUntilTranscribing() {
    // Counts the pending transcriptions first, so the wait ends when this dictation's
    // transcription is queued rather than an older one.
    const auto before = transcriber().transcriptions.size();
    model->handleHotkeyPress();
    model->handleHotkeyRelease();
    waitFor([&] { return transcriber().transcriptions.size() > before; });
  }

  // Index 0 is the oldest pending transcription. The callback is removed before it is called, so
  // anything it queues does not see it again, and then queued follow-up work is let run.
  void finishTranscription(Outcome<Transcript> outcome, size_t index = 0) {
    auto done = transcriber().transcriptions.at(index);
    transcriber().transcriptions.erase(transcriber().transcriptions.begin() +
                                       static_cast<std::ptrdiff_t>(index));
    done(std::move(outcome));
    settle();
  }

  std::string statusText() const { return model->status().text; }
  AppStatus::Case statusCase() const { return model->status().kind; }

  bool journalHas(const std::string& entry) const {
    return std::find(journal.begin(), journal.end(), entry) != journal.end();
  }

  Journal journal;
  std::vector<std::shared_ptr<FakeTranscriber>> transcribers;
  std::unique_ptr<AppModel> model;

 private:
  std::unique_ptr<MemoryPreferenceStore> store_;
  std::unique_ptr<FakeLoginItems> loginItems_;
  std::unique_ptr<FakePermissions> permissions_;
  std::unique_ptr<FakeInserter> inserter_;
  std::unique_ptr<FakeRecorder> recorder_;
  std::unique_ptr<FakeHotkeyMonitor> monitor_;
  std::unique_ptr<FakeHud> hud_;
  std::unique_ptr<FakeUpdateChecker> checker_;
  std::unique_ptr<FakeUpdateDownloader> downloader_;
  std::unique_ptr<FakePasteboard> pasteboard_;

 protected:
  MemoryPreferenceStore& store;
  FakeLoginItems& loginItems;
  FakePermissions& permissions;
  FakeInserter& inserter;
  FakeRecorder& recorder;
  FakeHotkeyMonitor& monitor;
  FakeHud& hud;
  FakeUpdateChecker& checker;
  FakeUpdateDownloader& downloader;
};

}  // namespace hushscribe::testing
