/*
 * Checks a JSON release feed for a newer Hushscribe and announces the result. Checks run one at a
 * time: runCheck records the time, sends a size- and time-bounded request and keeps the reply in
 * runningCheck_, which blocks further checks until finishCheck clears it. finishCheck turns each
 * failure into a log line and, for a check the user asked for, an announcement. A single-shot
 * timer runs automatic checks; it is rescheduled after each check from the stored last-check time,
 * and only once start() has run and the user has turned the checks on.
 */
#include "app/updater_service.h"

#include <QDesktopServices>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>

#include "engines/common/logging.h"

namespace hushscribe {
namespace {

// 64 KiB, that is 65,536 bytes; a larger feed is refused both while it downloads and once it has
// finished.
constexpr qint64 kMaxFeedBytes = qint64{64} * 1024;
constexpr int kTransferTimeoutMs = 30'000;

constexpr const char* kTooLarge = "The update feed is too large";
constexpr const char* kRedirectRefused =
    "The update feed redirected to an address that is not secure";
// The reason is stored on the reply itself, because the error of an aborted reply does not say why
// it was stopped.
constexpr const char* kRefusalProperty = "refusal";

auto log() { return logging::logger("Updater"); }

void refuse(QNetworkReply* reply, const char* reason) {
  reply->setProperty(kRefusalProperty, QString(reason));
  // Aborting makes the reply emit finished, so finishCheck still runs and reports the stored
  // reason.
  reply->abort();
}

}  // namespace

UpdaterService::UpdaterService(PreferenceStore& preferences, std::string currentVersion,
                               QObject* parent)
    : UpdaterControls(parent),
      preferences_(preferences),
      currentVersion_(std::move(currentVersion)) {
  automaticCheckTimer_.setSingleShot(true);
  // Single-shot: each run is started again by scheduleAutomaticCheck with the wait that remains.
  connect(&automaticCheckTimer_, &QTimer::timeout, this, [this] { runCheck(false); });
}

UpdaterService::~UpdaterService() {
  if (!runningCheck_) return;
  // A check cut short by the end of the program reports nothing.
  runningCheck_->disconnect(this);
  runningCheck_->abort();
}

void UpdaterService::start() {
  started_ = true;
  // Manual checks are allowed only if no check is already running.
  setCanCheckForUpdates(!runningCheck_);
  scheduleAutomaticCheck();
}

bool UpdaterService::automaticallyChecksForUpdates() const {
  // Nothing leaves the machine unless the user turns the checks on. (The settings file keeps
  // booleans as text, which toBool() reads.)
  return preferences_.value(kAutomaticChecksKey).toBool();
}

void UpdaterService::setAutomaticallyChecksForUpdates(bool enabled) {
  preferences_.setValue(kAutomaticChecksKey, enabled);
  emit automaticallyChecksForUpdatesChanged();
  scheduleAutomaticCheck();
}

QUrl UpdaterService::feedUrl() const {
  const QString text = preferences_.value(kFeedUrlKey).toString();
  return QUrl(text.isEmpty() ? QString(kDefaultUpdateFeedUrl) : text, QUrl::StrictMode);
}

void UpdaterService::setCanCheckForUpdates(bool value) {
  canCheckForUpdates_ = value;
  emit canCheckForUpdatesChanged();
}

void UpdaterService::scheduleAutomaticCheck() {
  // Stopping first means a change of setting never leaves an older countdown running.
  automaticCheckTimer_.stop();
  if (!started_ || !automaticallyChecksForUpdates()) return;
  const QDateTime lastCheck = preferences_.value(kLastCheckKey).toDateTime();
  // With no recorded check the wait stays zero, so the first check runs once the event loop
  // reaches the timer.
  qint64 waitSeconds = 0;
  if (lastCheck.isValid()) {
    const qint64 since = lastCheck.secsTo(QDateTime::currentDateTimeUtc());
    // A last check in the future (a clock set back) waits one interval from now.
    waitSeconds =
        since < 0 ? kCheckIntervalSeconds : std::max<qint64>(0, kCheckIntervalSeconds - since);
  }
  automaticCheckTimer_.start(static_cast<int>(waitSeconds * 1000));
}

void UpdaterService::checkForUpdates() {
  // Ignored while canCheckForUpdates_ is false, as it is from the moment a check is sent until it
  // finishes.
  if (!canCheckForUpdates_) return;
  runCheck(true);
}

void UpdaterService::runCheck(bool userInitiated) {
  if (runningCheck_) return;
  // The time is recorded before anything else, so a check refused just below still counts as made,
  // and the next automatic one waits a full interval.
  preferences_.setValue(kLastCheckKey, QDateTime::currentDateTimeUtc());
  const QUrl url = feedUrl();
  if (!isAllowedUpdateUrl(url)) {
    log()->warn("The update feed address is not a secure address; no check was made");
    if (userInitiated) {
      emit announcement("Could not check for updates",
                        "The update feed address is not a secure address.");
    }
    scheduleAutomaticCheck();
    return;
  }
  QNetworkRequest request(url);
  // Each redirect waits for the handler below to approve it, so every hop is screened like the
  // feed address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setTransferTimeout(kTransferTimeoutMs);
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    QString::fromStdString("Hushscribe/" + currentVersion_));
  QNetworkReply* reply = network_.get(request);
  // Storing the reply marks a check as running, which runCheck and the destructor both test.
  runningCheck_ = reply;
  setCanCheckForUpdates(false);
  connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
    if (isAllowedUpdateUrl(target)) {
      emit reply->redirectAllowed();
    } else {
      refuse(reply, kRedirectRefused);
    }
  });
  // Stops the download as soon as more than 64 KiB has arrived.
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > kMaxFeedBytes) refuse(reply, kTooLarge);
  });
  connect(reply, &QNetworkReply::finished, this,
          [this, reply, userInitiated] { finishCheck(reply, userInitiated); });
}

void UpdaterService::finishCheck(QNetworkReply* reply, bool userInitiated) {
  // deleteLater rather than delete, because this runs from the reply's own finished signal.
  reply->deleteLater();
  runningCheck_ = nullptr;
  try {
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString refusal = reply->property(kRefusalProperty).toString();
    if (!refusal.isEmpty()) throw UpdateCheckError(refusal.toStdString());
    // An error with no HTTP status means no answer came back; an error that has a status falls
    // through to the status check.
    if (reply->error() != QNetworkReply::NoError && httpStatus == 0) {
      throw UpdateCheckError("The update feed could not be reached: " +
                             reply->errorString().toStdString());
    }
    if (httpStatus != 200) {
      throw UpdateCheckError("The update feed answered with HTTP status " +
                             std::to_string(httpStatus));
    }
    // The whole answer may arrive before any progress report could stop it.
    if (reply->bytesAvailable() > kMaxFeedBytes) throw UpdateCheckError(kTooLarge);
    // readAll takes the buffered body, already known to be no larger than 64 KiB.
    reportRelease(parseReleaseFeed(reply->readAll()), userInitiated);
  } catch (const UpdateCheckError& e) {
    log()->warn("Update check failed: {}", e.what());
    if (userInitiated) emit announcement("Could not check for updates", e.what());
  }
  // Manual checks are enabled again only once start() has run.
  if (started_) setCanCheckForUpdates(true);
  scheduleAutomaticCheck();
}

void UpdaterService::reportRelease(const ReleaseFeedEntry& release, bool userInitiated) {
  const auto latest = ReleaseVersion::parse(release.version);
  const auto current = ReleaseVersion::parse(currentVersion_);
  // latest is always present here, because parseReleaseFeed refuses a feed whose version does not
  // parse; if the current version does not parse, any feed release counts as newer.
  if (current && *latest <= *current) {
    // Clearing the page means a later click on an older message opens nothing.
    announcedReleasePage_.clear();
    log()->info("Hushscribe {} is up to date (feed: {})", currentVersion_, release.version);
    if (userInitiated) {
      emit announcement("Hushscribe is up to date",
                        QString::fromStdString("Version " + currentVersion_ +
                                               " is the newest version available."));
    }
    return;
  }
  log()->info("Hushscribe {} is available (running {})", release.version, currentVersion_);
  announcedReleasePage_ = release.releasePage;
  const QString title = QString::fromStdString("Hushscribe " + release.version + " is available");
  if (userInitiated) {
    emit announcement(title, "Its release page is open in your browser.");
    // A user who asked gets the page opened at once; an automatic check only offers it through a
    // click on the message.
    openAnnouncedReleasePage();
  } else {
    emit announcement(title, "Click here to open its release page.");
  }
}

void UpdaterService::openAnnouncedReleasePage() {
  // The page is screened again at opening time, and nothing happens when none was announced.
  if (announcedReleasePage_.isEmpty() || !isAllowedUpdateUrl(announcedReleasePage_)) return;
  if (!QDesktopServices::openUrl(announcedReleasePage_)) {
    log()->warn("Could not open the release page in a browser");
  }
}

}  // namespace hushscribe
