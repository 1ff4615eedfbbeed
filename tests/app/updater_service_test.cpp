#include "app/updater_service.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QSignalSpy>
#include <QTest>
#include <atomic>

#include "tests/support/loopback_http_server.h"
#include "tests/support/memory_preference_store.h"

namespace hushscribe {
namespace {

using testing::LoopbackHttpServer;
using testing::MemoryPreferenceStore;

// Stands in for the browser: records every page the updater asks the desktop to open.
class BrowserStandIn : public QObject {
  Q_OBJECT

 public:
  BrowserStandIn() {
    QDesktopServices::setUrlHandler("http", this, "open");
    QDesktopServices::setUrlHandler("https", this, "open");
  }
  ~BrowserStandIn() override {
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
  }

  QList<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

class UpdaterServiceTest : public ::testing::Test {
 protected:
  UpdaterServiceTest() {
    server.server.Get("/feed", [this](const httplib::Request&, httplib::Response& response) {
      ++feedRequests;
      response.status = feedStatus;
      response.set_content(feedBody, "application/json");
    });
    server.server.Get("/large", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(1 << 20, ' ') + R"({"version":"9.0","url":"https://x"})",
                           "application/json");
    });
    server.server.Get("/away", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("http://updates.example.invalid/feed");
    });
    server.server.Get("/nearby", [this](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(server.url("/feed"));
    });
    server.start();
    store.values[UpdaterService::kFeedUrlKey] = QString::fromStdString(server.url("/feed"));
  }

  void serve(const std::string& version, const std::string& page = "https://hushscribe.app/r") {
    feedBody = R"({"version": ")" + version + R"(", "url": ")" + page + R"(", "notes": "x"})";
  }

  // Runs one user-requested check to its end and returns the announcement (title, text).
  std::pair<QString, QString> checkNow(UpdaterService& updater) {
    QSignalSpy announcements(&updater, &UpdaterService::announcement);
    EXPECT_TRUE(updater.canCheckForUpdates());
    updater.checkForUpdates();
    EXPECT_TRUE(QTest::qWaitFor([&] { return announcements.count() > 0; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return updater.canCheckForUpdates(); }, 1000));
    if (announcements.isEmpty()) return {};
    return {announcements[0][0].toString(), announcements[0][1].toString()};
  }

  LoopbackHttpServer server;
  std::atomic<int> feedRequests = 0;
  std::atomic<int> feedStatus = 200;
  std::string feedBody;
  MemoryPreferenceStore store;
  BrowserStandIn browser;
};

TEST_F(UpdaterServiceTest, ANewerReleaseIsAnnouncedAndItsPageOpened) {
  UpdaterService updater(store, "0.1.0");
  updater.start();
  serve("0.10.0", "https://hushscribe.app/releases/0.10.0");
  const auto [title, text] = checkNow(updater);
  EXPECT_EQ(title, "Hushscribe 0.10.0 is available");
  EXPECT_EQ(browser.opened, QList<QUrl>{QUrl("https://hushscribe.app/releases/0.10.0")});
  EXPECT_EQ(feedRequests, 1);
  EXPECT_EQ(store.values[UpdaterService::kLastCheckKey].typeId(), QMetaType::QDateTime);
}

TEST_F(UpdaterServiceTest, TheSameOrAnOlderReleaseReportsUpToDate) {
  UpdaterService updater(store, "1.2.0");
  updater.start();
  for (const std::string version : {"1.2.0", "1.2", "1.1.9", "0.99"}) {
    serve(version);
    EXPECT_EQ(checkNow(updater).first, "Hushscribe is up to date") << version;
  }
  EXPECT_TRUE(browser.opened.isEmpty());
}

TEST_F(UpdaterServiceTest, BrokenOrRefusedFeedsAreReportedAndOpenNothing) {
  UpdaterService updater(store, "0.1.0");
  updater.start();
  struct Case {
    int status;
    std::string body;
    std::string feedPath;
    QString expected;
  };
  const std::string good = R"({"version": "9.0", "url": "https://hushscribe.app/r"})";
  const Case cases[] = {
      {200, "{\"version\": \"9.0\", \"url\": ", "/feed", "not a JSON object"},
      {200, "[1, 2]", "/feed", "not a JSON object"},
      {200, R"({"version": "9.0.beta", "url": "https://a.b/"})", "/feed", "no valid version"},
      {200, R"({"version": 9, "url": "https://a.b/"})", "/feed", "no valid version"},
      {200, R"({"version": "9.0"})", "/feed", "no release page"},
      {200, R"({"version": "9.0", "url": "http://example.org/r"})", "/feed", "not a secure"},
      {200, R"({"version": "9.0", "url": "file:///etc/passwd"})", "/feed", "not a secure"},
      {404, good, "/feed", "HTTP status 404"},
      {500, good, "/feed", "HTTP status 500"},
      {200, good, "/large", "too large"},
      {200, good, "/away", "not secure"},
  };
  for (const Case& c : cases) {
    feedStatus = c.status;
    feedBody = c.body;
    store.values[UpdaterService::kFeedUrlKey] = QString::fromStdString(server.url(c.feedPath));
    const auto [title, text] = checkNow(updater);
    EXPECT_EQ(title, "Could not check for updates") << c.body;
    EXPECT_TRUE(text.contains(c.expected)) << text.toStdString() << " for " << c.body;
  }
  EXPECT_TRUE(browser.opened.isEmpty());

  // A redirect that stays on an allowed address is followed.
  feedStatus = 200;
  feedBody = good;
  store.values[UpdaterService::kFeedUrlKey] = QString::fromStdString(server.url("/nearby"));
  EXPECT_EQ(checkNow(updater).first, "Hushscribe 9.0 is available");
}

TEST_F(UpdaterServiceTest, AnInsecureFeedAddressIsNeverFetched) {
  store.values[UpdaterService::kFeedUrlKey] = "http://updates.example.invalid/feed";
  UpdaterService updater(store, "0.1.0");
  updater.start();
  const auto [title, text] = checkNow(updater);
  EXPECT_EQ(title, "Could not check for updates");
  EXPECT_EQ(text, "The update feed address is not a secure address.");
}

TEST_F(UpdaterServiceTest, ChecksNeedAStartedUpdater) {
  UpdaterService updater(store, "0.1.0");
  QSignalSpy changes(&updater, &UpdaterService::canCheckForUpdatesChanged);
  EXPECT_FALSE(updater.canCheckForUpdates());
  updater.checkForUpdates();
  store.values[UpdaterService::kAutomaticChecksKey] = true;
  QTest::qWait(200);
  EXPECT_EQ(feedRequests, 0);
  EXPECT_EQ(changes.count(), 0);

  updater.start();
  EXPECT_TRUE(updater.canCheckForUpdates());
  EXPECT_EQ(changes.count(), 1);
}

TEST_F(UpdaterServiceTest, AutomaticChecksRunAtMostDailyAndOnlyWhenEnabled) {
  serve("0.2.0", "https://hushscribe.app/releases/0.2.0");
  const QDateTime now = QDateTime::currentDateTimeUtc();
  struct Case {
    QVariant enabled;  // invalid: never set
    std::optional<QDateTime> lastCheck;
    int expectedRequests;
  };
  const Case cases[] = {
      {QVariant(), std::nullopt, 0},  // off unless the user turns it on
      {false, std::nullopt, 0},           {true, std::nullopt, 1},
      {QString("true"), std::nullopt, 1},  // as the settings file gives it back
      {true, now.addSecs(-25 * 3600), 1}, {true, now.addSecs(-23 * 3600), 0},
      {true, now.addSecs(3600), 0},  // a clock set back waits a whole day
  };
  for (const Case& c : cases) {
    MemoryPreferenceStore caseStore;
    caseStore.values[UpdaterService::kFeedUrlKey] = store.values[UpdaterService::kFeedUrlKey];
    if (c.enabled.isValid()) caseStore.values[UpdaterService::kAutomaticChecksKey] = c.enabled;
    if (c.lastCheck) caseStore.values[UpdaterService::kLastCheckKey] = *c.lastCheck;
    feedRequests = 0;
    UpdaterService updater(caseStore, "0.1.0");
    QSignalSpy announcements(&updater, &UpdaterService::announcement);
    updater.start();
    if (c.expectedRequests > 0) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return announcements.count() > 0; }, 10000));
      // An automatic check announces without opening a browser by itself.
      EXPECT_EQ(announcements[0][0].toString(), "Hushscribe 0.2.0 is available");
      EXPECT_TRUE(browser.opened.isEmpty());
      EXPECT_GT(caseStore.values[UpdaterService::kLastCheckKey].toDateTime(), now.addSecs(-1));
      updater.openAnnouncedReleasePage();
      EXPECT_EQ(browser.opened, QList<QUrl>{QUrl("https://hushscribe.app/releases/0.2.0")});
      browser.opened.clear();
    } else {
      QTest::qWait(300);
    }
    EXPECT_EQ(feedRequests, c.expectedRequests);
  }
}

TEST_F(UpdaterServiceTest, TurningAutomaticChecksOnStoresItAndChecksWhenDue) {
  UpdaterService updater(store, "0.1.0");
  updater.start();
  serve("0.1.0");
  QSignalSpy changes(&updater, &UpdaterService::automaticallyChecksForUpdatesChanged);
  updater.setAutomaticallyChecksForUpdates(true);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_TRUE(updater.automaticallyChecksForUpdates());
  EXPECT_EQ(store.values[UpdaterService::kAutomaticChecksKey], QVariant(true));
  EXPECT_TRUE(QTest::qWaitFor([&] { return feedRequests == 1; }, 10000));
  updater.setAutomaticallyChecksForUpdates(false);
  EXPECT_FALSE(updater.automaticallyChecksForUpdates());
}

TEST(ReleaseVersion, ComparesNumericallyPartByPart) {
  const auto v = [](const char* text) { return ReleaseVersion::parse(text).value(); };
  EXPECT_LT(v("0.9.0"), v("0.10.0"));
  EXPECT_LT(v("1.2"), v("1.2.1"));
  EXPECT_EQ(v("1.2"), v("1.2.0.0"));
  EXPECT_EQ(v("01.2"), v("1.2"));
  EXPECT_GT(v("2"), v("1.99.99"));
  EXPECT_GT(v("999999999.0"), v("1.0"));
  for (const char* bad : {"", "1.", ".1", "1..2", "v1.2", "1.2-beta", "1.2.3.4.5", " 1.2",
                          "1234567890", "-1", "1,2"}) {
    EXPECT_FALSE(ReleaseVersion::parse(bad).has_value()) << bad;
  }
}

TEST(UpdateUrls, OnlySecureOrLoopbackAddressesAreAllowed) {
  for (const char* good : {"https://hushscribe.app/feed.json", "http://127.0.0.1:8080/feed",
                           "http://localhost/feed", "http://[::1]:9/feed", "http://127.8.9.1/"}) {
    EXPECT_TRUE(isAllowedUpdateUrl(QUrl(good))) << good;
  }
  for (const char* bad : {"http://hushscribe.app/feed", "ftp://hushscribe.app/feed",
                          "file:///etc/passwd", "https://user:secret@hushscribe.app/",
                          "https:///nohost", "javascript:alert(1)", "http://127.0.0.1.evil.org/"}) {
    EXPECT_FALSE(isAllowedUpdateUrl(QUrl(bad))) << bad;
  }
}

}  // namespace
}  // namespace hushscribe

#include "updater_service_test.moc"
