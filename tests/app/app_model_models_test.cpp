/*
 * Exercises AppModel's model preparation and its Parakeet update check against the fixture's
 * fakes. Each fake transcriber queues its prepare callbacks, and a test answers them by hand with
 * a success or failure Outcome, then settles the event loop before reading state. The tests check
 * that only the current transcriber's answer counts, and how status, detail, readiness and the
 * preparation error move. They also check that the update check writes a revision and date to the
 * preference store only when the checker answers. A parameterized suite decides from the stored
 * last-check date whether the hub is asked, and the last test runs an update through the fake
 * downloader.
 */
#include <QDateTime>

#include "tests/app/app_model_fixture.h"
#include "tests/support/log_capture.h"

namespace hushscribe::testing {
namespace {

// The start-up's Parakeet transcriber is replaced before it answers, so its late success must not
// mark the selected model ready, and preparation stays under way for the replacement.
TEST_F(AppModelTest, LateResultOfAReplacedModelChangesNothing) {
  create();
  waitFor([&] { return !transcriber().prepares.empty(); });
  // Held so its queued prepare can still be answered after transcriber() has moved on to the
  // replacement.
  auto parakeet = transcribers.front();
  model->setSelectedModel(ModelChoice::whisperSmall);
  EXPECT_TRUE(model->isPreparingSelectedModel());

  // A success from the replaced transcriber, which the model has to ignore.
  parakeet->prepares.front()(Outcome<>{});
  settle();
  EXPECT_FALSE(model->isSelectedModelReady());
  EXPECT_TRUE(model->isPreparingSelectedModel());

  // The replacement's background preparation starts later, so its prepare call is awaited before
  // it is failed; a failure ends preparing without making the model ready.
  waitFor([&] { return !transcriber().prepares.empty(); });
  transcriber().prepares.front()(Outcome<>::failure(failure("no network")));
  settle();
  EXPECT_FALSE(model->isSelectedModelReady());
  EXPECT_FALSE(model->isPreparingSelectedModel());
}

TEST_F(AppModelTest, ReplacedTranscriberIsNotPrepared) {
  create();
  // Switching before the delayed background preparation fires means that preparation goes to the
  // new transcriber only.
  model->setSelectedModel(ModelChoice::whisperTiny);  // within the start-up's quarter second
  waitFor([&] { return journalHas("prepare:whisper-tiny"); });
  // Gives a stale Parakeet preparation 50 ms to reach the journal before asserting that it never
  // did.
  QTest::qWait(50);
  EXPECT_FALSE(journalHas("prepare:parakeet-tdt-v3"));
}

// A user-started preparation names the model in a working status, turns idle on success and turns
// to error on failure, while the earlier readiness survives a failed retry.
TEST_F(AppModelTest, UserPreparationReportsItsStatus) {
  store.values["modelChoice"] = "whisper-large";
  // Development mode schedules no background preparation, so the user's prepare is the only one in
  // the list.
  create(/*developmentMode=*/true);
  model->prepareSelectedModel();
  EXPECT_EQ(model->status(), AppStatus::working("Preparing Whisper Large model"));
  EXPECT_EQ(model->statusDetail(),
            "If this is the first time, Hushscribe will download and prepare the model now. This "
            "can take a moment.");
  EXPECT_TRUE(model->isPreparingSelectedModel());
  transcriber().prepares.front()(Outcome<>{});
  settle();
  EXPECT_EQ(model->status(), AppStatus::idle("Model is ready"));
  EXPECT_EQ(model->statusDetail(), "Whisper Large is available locally and ready to use.");
  EXPECT_TRUE(model->isSelectedModelReady());

  model->prepareSelectedModel();
  // back() is the retry's callback, because the first callback stays in the list after it was
  // called.
  transcriber().prepares.back()(Outcome<>::failure(failure("The download was interrupted")));
  settle();
  EXPECT_EQ(model->status(), AppStatus::error("The download was interrupted"));
  EXPECT_EQ(model->statusDetail(), "Model preparation was interrupted or failed.");
  EXPECT_FALSE(model->isPreparingSelectedModel());
  EXPECT_TRUE(model->isSelectedModelReady()) << "a failed retry leaves readiness as it was";
}

// A failed background preparation logs an error and sets modelPreparationError, which
// prepareSelectedModel clears at once, before its own answer arrives.
TEST_F(AppModelTest, AFailedBackgroundPreparationIsLoggedAndKeptUntilTheNextPreparation) {
  // Captures the AppModel logger's output so the error line can be matched by level and text.
  LogCapture log({"AppModel"});
  create();
  waitFor([&] { return !transcriber().prepares.empty(); });
  transcriber().prepares.front()(Outcome<>::failure(failure("The download was interrupted")));
  settle();
  EXPECT_EQ(model->modelPreparationError(), "The download was interrupted");
  EXPECT_TRUE(log.containsAt(spdlog::level::err,
                             "Preparing Parakeet TDT v3 in the background failed: The download "
                             "was interrupted"));
  EXPECT_FALSE(model->isPreparingSelectedModel());
  EXPECT_FALSE(model->isSelectedModelReady());

  model->prepareSelectedModel();
  EXPECT_EQ(model->modelPreparationError(), "") << "cleared when the user tries again";
  transcriber().prepares.back()(Outcome<>{});
  settle();
  EXPECT_EQ(model->modelPreparationError(), "");
  EXPECT_TRUE(model->isSelectedModelReady());
}

// Both a background and a user preparation are pending on one transcriber: the background failure
// sets the error, and the user's later success clears it.
TEST_F(AppModelTest, ABackgroundFailureDuringTheUsersPreparationIsClearedByItsSuccess) {
  create();
  waitFor([&] { return !transcriber().prepares.empty(); });
  model->prepareSelectedModel();
  // front() is the background preparation's callback and back() the user's.
  transcriber().prepares.front()(Outcome<>::failure(failure("no network")));
  settle();
  EXPECT_EQ(model->modelPreparationError(), "no network");
  transcriber().prepares.back()(Outcome<>{});
  settle();
  EXPECT_EQ(model->modelPreparationError(), "");
}

// Choosing another model clears the error immediately, and the new transcriber's own failure sets
// it again.
TEST_F(AppModelTest, ChoosingAnotherModelClearsTheLastPreparationError) {
  create();
  waitFor([&] { return !transcriber().prepares.empty(); });
  transcriber().prepares.front()(Outcome<>::failure(failure("no network")));
  settle();
  ASSERT_EQ(model->modelPreparationError(), "no network");
  model->setSelectedModel(ModelChoice::whisperBase);
  EXPECT_EQ(model->modelPreparationError(), "");

  // transcriber() is now the whisper-base one, whose list stays empty until its background
  // preparation starts.
  waitFor([&] { return !transcriber().prepares.empty(); });
  transcriber().prepares.front()(Outcome<>::failure(failure("disk full")));
  settle();
  EXPECT_EQ(model->modelPreparationError(), "disk full");
}

// With no known revision, the first answer is simply recorded together with a QDateTime of the
// check, and nothing is offered because there is nothing to compare with.
TEST_F(AppModelTest, UpdateCheckRecordsTheFirstRevisionWithoutOffering) {
  checker.revision = "abc";
  create();
  settle();
  EXPECT_EQ(store.values["lastKnownParakeetModelSha"], "abc");
  EXPECT_TRUE(store.values["lastModelUpdateCheckDate"].typeId() == QMetaType::QDateTime);
  EXPECT_FALSE(model->modelUpdateAvailable());
}

// lastCheck builds the stored value when the test runs, so dates are relative to that moment; an
// invalid QVariant means no date is stored, and asks is whether the hub should be queried.
struct DueCase {
  const char* name;
  std::function<QVariant()> lastCheck;
  bool asks;
};

// Lets gtest print a case by its name.
void PrintTo(const DueCase& c, std::ostream* os) { *os << c.name; }

class UpdateCheckDue : public AppModelTest, public ::testing::WithParamInterface<DueCase> {};

// The key is written only for a valid value, so the "never" case leaves it absent.
TEST_P(UpdateCheckDue, AsksTheHubOnlyWhenTheLastCheckIsAWeekOld) {
  if (const QVariant last = GetParam().lastCheck(); last.isValid()) {
    store.values["lastModelUpdateCheckDate"] = last;
  }
  create();
  settle();
  // The fake checker journals "latestRevision:" plus the repository id each time the model asks
  // it.
  EXPECT_EQ(journalHas(std::string("latestRevision:") + kParakeetRepositoryId), GetParam().asks);
}

// A week is 604800 s, so weekOld at 604805 s is just past due; an hour-old or future date is not
// due, and a string instead of a date makes the check run.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCheckDue,
    ::testing::Values(
        DueCase{"never", [] { return QVariant(); }, true},
        DueCase{"weekOld",
                [] { return QVariant(QDateTime::currentDateTimeUtc().addSecs(-604805)); }, true},
        DueCase{"hourOld", [] { return QVariant(QDateTime::currentDateTimeUtc().addSecs(-3600)); },
                false},
        DueCase{"future", [] { return QVariant(QDateTime::currentDateTimeUtc().addDays(30)); },
                false},
        DueCase{"notADate", [] { return QVariant(QString("2020-01-01")); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The default fake checker gives no answer, so neither the date nor the revision is written.
TEST_F(AppModelTest, NoAnswerStoresNothing) {
  create();
  settle();
  EXPECT_FALSE(store.values.contains("lastModelUpdateCheckDate"));
  EXPECT_FALSE(store.values.contains("lastKnownParakeetModelSha"));
}

// A new revision is offered but not recorded until its download succeeds. A failed download keeps
// the offer, while success records the revision, makes a new transcriber for the new files and
// clears readiness.
TEST_F(AppModelTest, NewRevisionIsOfferedAndDownloaded) {
  store.values["lastKnownParakeetModelSha"] = "abc";
  checker.revision = "abd";
  create();
  settle();
  EXPECT_TRUE(model->modelUpdateAvailable());
  EXPECT_EQ(store.values["lastKnownParakeetModelSha"], "abc");

  model->downloadModelUpdate();
  EXPECT_EQ(model->status(), AppStatus::working("Downloading model update"));
  EXPECT_EQ(model->statusDetail(), "Hushscribe is fetching the latest Parakeet model version.");
  ASSERT_EQ(downloader.pending.size(), 1u);
  downloader.pending.front()(Outcome<>::failure(failure("disk full")));
  // Emptied so the retry's callback is front() again.
  downloader.pending.clear();
  settle();
  EXPECT_EQ(model->status(), AppStatus::error("disk full"));
  EXPECT_EQ(model->statusDetail(), "The model update failed.");
  EXPECT_TRUE(model->modelUpdateAvailable());

  const auto transcribersBefore = transcribers.size();
  // The recorded revision is whatever the checker gives after the download, abe here, not the abd
  // that was offered.
  checker.revision = "abe";
  model->downloadModelUpdate();
  downloader.pending.front()(Outcome<>{});
  settle();
  EXPECT_EQ(model->status(), AppStatus::idle("Model update complete"));
  EXPECT_EQ(model->statusDetail(), "The latest Parakeet model version is available locally.");
  EXPECT_FALSE(model->modelUpdateAvailable());
  EXPECT_EQ(store.values["lastKnownParakeetModelSha"], "abe");
  EXPECT_EQ(transcribers.size(), transcribersBefore + 1) << "the next use loads the new files";
  EXPECT_FALSE(model->isSelectedModelReady());
}

}  // namespace
}  // namespace hushscribe::testing
