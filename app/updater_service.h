#pragma once

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <string>

#include "app/release_feed.h"
#include "app/settings/preference_store.h"
#include "ui/updater_controls.h"

class QNetworkReply;

namespace hushscribe {

// Where the updater looks for new releases unless the "updateFeedURL" preference says otherwise.
inline constexpr const char* kDefaultUpdateFeedUrl = "https://hushscribe.app/releases/latest.json";

// Tells the user about new releases: it reads the release feed (one JSON object naming the newest
// version and its release page) on request and, when enabled, on its own at most once a day.
// It installs nothing: a newer version is announced and its release page opened in the browser.
// Lives on the main thread; every published field signals each assignment.
class UpdaterService : public UpdaterControls {
  Q_OBJECT

 public:
  // Preference keys, stored with the application's other settings.
  static constexpr const char* kAutomaticChecksKey = "automaticallyChecksForUpdates";
  static constexpr const char* kLastCheckKey = "lastUpdateCheckDate";
  static constexpr const char* kFeedUrlKey = "updateFeedURL";
  static constexpr int kCheckIntervalSeconds = 24 * 60 * 60;

  UpdaterService(PreferenceStore& preferences, std::string currentVersion,
                 QObject* parent = nullptr);
  ~UpdaterService() override;

  // Starts the updater: checks may be requested from now on, and the automatic ones run when
  // enabled. Development builds never start it.
  void start();

  // Published: whether a check may be started now; false until the updater has started and
  // while a check is running.
  bool canCheckForUpdates() const override { return canCheckForUpdates_; }

  bool automaticallyChecksForUpdates() const override;
  void setAutomaticallyChecksForUpdates(bool enabled) override;

  // A check the user asked for: its outcome is always reported, and a newer release's page opens.
  void checkForUpdates() override;

  // Opens the release page of the newer version the last check found, if any (the user clicked
  // the announcement of an automatic check).
  void openAnnouncedReleasePage();

  QUrl feedUrl() const;

 signals:
  // Something to tell the user, e.g. as a tray notification.
  void announcement(const QString& title, const QString& text);

 private:
  void setCanCheckForUpdates(bool value);
  void scheduleAutomaticCheck();
  void runCheck(bool userInitiated);
  void finishCheck(QNetworkReply* reply, bool userInitiated);
  void reportRelease(const ReleaseFeedEntry& release, bool userInitiated);

  PreferenceStore& preferences_;
  std::string currentVersion_;
  bool started_ = false;
  bool canCheckForUpdates_ = false;
  QNetworkAccessManager network_;
  QPointer<QNetworkReply> runningCheck_;
  QTimer automaticCheckTimer_;
  QUrl announcedReleasePage_;
};

}  // namespace hushscribe
