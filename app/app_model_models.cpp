// Model preparation and the model update check of AppModel.
#include <QDateTime>

#include "app/app_model.h"
#include "engines/common/logging.h"

namespace hushscribe {
namespace {

// During this delay a later model change replaces the transcriber, so each earlier timer finds
// itself stale and only the last choice gets loaded.
constexpr int kBackgroundPreparationDelayMilliseconds = 250;
// 7 × 24 × 3600 = 604800 seconds, so the update check runs at most once a week.
constexpr qint64 kUpdateCheckIntervalSeconds = 604800;

}  // namespace

bool AppModel::isStillSelected(ModelChoice m, const std::weak_ptr<Transcriber>& t) const {
  // Both must match. Switching from A to B and back to A restores m but creates a new transcriber,
  // so the first A's late result is ignored.
  return settings_.modelChoice == m && t.lock() == transcriber_;
}

void AppModel::replaceTranscriber() {
  // Dictations already transcribing keep their own transcriber through transcribersInUse_; only
  // later dictations and preparations use this one.
  transcriber_ = parts_.makeTranscriber(settings_.modelChoice);
  publish(isSelectedModelReady_, false, &AppModel::isSelectedModelReadyChanged);
  publish(isPreparingSelectedModel_, false, &AppModel::isPreparingSelectedModelChanged);
  publish(modelPreparationError_, {}, &AppModel::modelPreparationErrorChanged);
}

void AppModel::prepareSelectedModelInBackground() {
  const ModelChoice m = settings_.modelChoice;
  const std::weak_ptr<Transcriber> t = transcriber_;
  publish(isPreparingSelectedModel_, true, &AppModel::isPreparingSelectedModelChanged);
  QTimer::singleShot(kBackgroundPreparationDelayMilliseconds, Qt::PreciseTimer, this, [this, m, t] {
    // A transcriber replaced during the delay is not loaded at all: nobody will use its engine.
    if (!isStillSelected(m, t)) return;
    // Set again, since a manual preparation of the same transcriber finishing within the delay may
    // have cleared it.
    publish(isPreparingSelectedModel_, true, &AppModel::isPreparingSelectedModelChanged);
    transcriber_->prepare(onMainThread<Outcome<>>([this, m, t](const Outcome<>& outcome) {
      // The model may change while loading, so the result is checked again on the main thread.
      if (!isStillSelected(m, t)) return;
      if (outcome.ok()) {
        logging::logger("AppModel")->debug("Prepared in the background: {}", displayName(m));
        publish(isSelectedModelReady_, true, &AppModel::isSelectedModelReadyChanged);
      } else {
        // Nobody asked for this preparation, so no status shows its failure: the log and the
        // published error are the user's only way to learn why dictation does not work.
        logging::logger("AppModel")
            ->error("Preparing {} in the background failed: {}", displayName(m),
                    outcome.errorDescription());
        publish(modelPreparationError_, outcome.errorDescription(),
                &AppModel::modelPreparationErrorChanged);
      }
      // Cleared after success and failure alike, but only for the still-selected transcriber; a
      // stale result leaves the flags to the replacement.
      publish(isPreparingSelectedModel_, false, &AppModel::isPreparingSelectedModelChanged);
    }));
  });
}

// Unlike the background path, a failure here goes to the status line and does not set
// modelPreparationError_.
void AppModel::prepareSelectedModel() {
  const ModelChoice m = settings_.modelChoice;
  const std::string name(displayName(m));
  const std::weak_ptr<Transcriber> t = transcriber_;
  showStatus(AppStatus::working("Preparing " + name + " model"),
             "If this is the first time, Hushscribe will download and prepare the model now. This "
             "can take a moment.");
  publish(isPreparingSelectedModel_, true, &AppModel::isPreparingSelectedModelChanged);
  publish(modelPreparationError_, {}, &AppModel::modelPreparationErrorChanged);
  transcriber_->prepare(onMainThread<Outcome<>>([this, m, t, name](const Outcome<>& outcome) {
    if (!isStillSelected(m, t)) return;
    if (outcome.ok()) {
      publish(isSelectedModelReady_, true, &AppModel::isSelectedModelReadyChanged);
      publish(modelPreparationError_, {}, &AppModel::modelPreparationErrorChanged);
      publish(isPreparingSelectedModel_, false, &AppModel::isPreparingSelectedModelChanged);
      showStatus(AppStatus::idle("Model is ready"),
                 name + " is available locally and ready to use.");
    } else {
      publish(isPreparingSelectedModel_, false, &AppModel::isPreparingSelectedModelChanged);
      showStatus(AppStatus::error(outcome.errorDescription()),
                 "Model preparation was interrupted or failed.");
    }
  }));
}

void AppModel::scheduleModelUpdateCheck() {
  // No stored date means check now. A check three days ago gives 259200 < 604800 seconds, so
  // nothing runs.
  if (const auto last = preferences_.lastModelUpdateCheckDate();
      last && last->secsTo(QDateTime::currentDateTimeUtc()) < kUpdateCheckIntervalSeconds) {
    return;
  }
  // Queued so the checker is called after startUp has returned.
  QMetaObject::invokeMethod(
      this,
      [this] {
        parts_.modelUpdateChecker->latestRevision(
            kParakeetRepositoryId,
            onMainThread<std::optional<std::string>>([this](std::optional<std::string> revision) {
              // No answer stores nothing, so the check runs again at the next start.
              if (revision) recordModelRevision(*revision);
            }));
      },
      Qt::QueuedConnection);
}

void AppModel::recordModelRevision(const std::string& revision) {
  // The date is stored only when an answer arrived.
  preferences_.writeLastModelUpdateCheckDate(QDateTime::currentDateTimeUtc());
  const auto known = preferences_.lastKnownParakeetModelSha();
  // The first revision seen is stored without raising the flag. A different one raises the flag
  // but leaves the stored revision as it was, until finishModelUpdate writes the new one.
  if (!known) {
    // The copy on disk, if any, is taken as current.
    preferences_.writeLastKnownParakeetModelSha(revision);
  } else if (*known != revision) {
    publish(modelUpdateAvailable_, true, &AppModel::modelUpdateAvailableChanged);
  }
}

void AppModel::downloadModelUpdate() {
  showStatus(AppStatus::working("Downloading model update"),
             "Hushscribe is fetching the latest Parakeet model version.");
  parts_.modelUpdateDownloader->downloadParakeetModels(
      onMainThread<Outcome<>>([this](const Outcome<>& outcome) {
        if (!outcome.ok()) {
          showStatus(AppStatus::error(outcome.errorDescription()), "The model update failed.");
          return;
        }
        // After the download the revision is asked for again, so the stored value matches what was
        // fetched.
        parts_.modelUpdateChecker->latestRevision(
            kParakeetRepositoryId, onMainThread<std::optional<std::string>>(
                                       [this](const std::optional<std::string>& revision) {
                                         finishModelUpdate(revision);
                                       }));
      }));
}

void AppModel::finishModelUpdate(const std::optional<std::string>& revision) {
  // Without an answer the stored revision stays as it was, but the update still counts as
  // complete.
  if (revision) preferences_.writeLastKnownParakeetModelSha(*revision);
  publish(modelUpdateAvailable_, false, &AppModel::modelUpdateAvailableChanged);
  // A new transcriber is made and not prepared, so readiness stays false until a manual
  // preparation or a successful dictation sets it.
  replaceTranscriber();
  showStatus(AppStatus::idle("Model update complete"),
             "The latest Parakeet model version is available locally.");
}

}  // namespace hushscribe
