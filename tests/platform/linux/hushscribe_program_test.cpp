#include <gtest/gtest.h>

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>

#include "app/updater_service.h"
#include "tests/support/fake_desktop_services.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/silent_http_server.h"
#include "tests/support/wait_until.h"

namespace hushscribe::testing {
namespace {

// The hushscribe program itself, started with its own settings folder on the test's X server and
// session bus.
class HushscribeProgramTest : public ::testing::Test {
 protected:
  HushscribeProgramTest() {
    feed.server.Get("/feed", [this](const httplib::Request&, httplib::Response& response) {
      ++feedRequests;
      response.set_content(R"({"version": "0.0.1", "url": "https://hushscribe.app/r"})",
                           "application/json");
    });
    feed.start();
  }

  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"))
        << "needs an X server and a session bus: run the tests through scripts/test";
  }

  ~HushscribeProgramTest() override {
    if (program.state() != QProcess::NotRunning) {
      program.terminate();
      if (!program.waitForFinished(5000)) program.kill();
      program.waitForFinished(5000);
    }
  }

  // Starts the program with automatic update checks due against the loopback feed; the null
  // platform is also the development mode. By default the model hub is a closed loopback port.
  void start(bool nullPlatform, const QString& hub = "http://127.0.0.1:9") {
    const QString config = home.path() + "/config";
    QSettings settings(config + "/Hushscribe/Hushscribe.conf", QSettings::IniFormat);
    settings.setValue(UpdaterService::kAutomaticChecksKey, true);
    settings.setValue(UpdaterService::kFeedUrlKey, QString::fromStdString(feed.url("/feed")));
    settings.sync();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", config);
    environment.insert("XDG_DATA_HOME", home.path() + "/data");
    // Model preparation and revision checks never go to the real hub.
    environment.insert("REGISTRY_URL", hub);
    environment.remove("HUSHSCRIBE_PLATFORM");
    if (nullPlatform) environment.insert("HUSHSCRIBE_PLATFORM", "null");
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(HUSHSCRIBE_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(10000));
  }

  LoopbackHttpServer feed;
  std::atomic<int> feedRequests = 0;
  QTemporaryDir home;
  QProcess program;
};

TEST_F(HushscribeProgramTest, StartsAsATrayItemAndChecksForUpdatesWhenDue) {
  FakeDesktopServices desktop;
  ASSERT_TRUE(desktop.isRunning());
  start(false);
  ASSERT_TRUE(waitUntil([&] { return !desktop.watcher.items().isEmpty(); }, 20000));
  EXPECT_EQ(statusNotifierItemProperty(desktop.watcher.items().front(), "Title").toString(),
            "Hushscribe");
  EXPECT_EQ(statusNotifierItemProperty(desktop.watcher.items().front(), "Status").toString(),
            "Active");
  EXPECT_TRUE(waitUntil([&] { return feedRequests > 0; }, 10000));
  EXPECT_EQ(program.state(), QProcess::Running);
}

TEST_F(HushscribeProgramTest, TheNullPlatformShowsTheTrayItemButStartsNoUpdater) {
  FakeDesktopServices desktop;
  ASSERT_TRUE(desktop.isRunning());
  start(true);
  ASSERT_TRUE(waitUntil([&] { return !desktop.watcher.items().isEmpty(); }, 20000));
  // A due automatic check runs right after start-up in normal mode (see above).
  QTest::qWait(1500);
  EXPECT_EQ(feedRequests, 0);
  EXPECT_EQ(program.state(), QProcess::Running);
}

// Seen: the process stayed for minutes after Quit, its engine worker waiting for a download from a
// hub that never answered.
TEST_F(HushscribeProgramTest, QuitEndsTheProgramPromptlyWhileTheModelDownloadStalls) {
  SilentHttpServer hub;
  FakeDesktopServices desktop;
  ASSERT_TRUE(desktop.isRunning());
  start(false, QString::fromStdString(hub.url()));
  ASSERT_TRUE(waitUntil([&] { return !desktop.watcher.items().isEmpty(); }, 20000));
  const auto askedForTheModels = [&] {
    const auto requests = hub.requests();
    return std::any_of(requests.begin(), requests.end(), [](const std::string& request) {
      return request.find("/tree/main") != std::string::npos;
    });
  };
  ASSERT_TRUE(waitUntil(askedForTheModels, 20000)) << "the background preparation never started";

  // The tray menu is exported a moment after the item: asked again until the entry is there.
  ASSERT_TRUE(waitUntil(
      [&] {
        return clickStatusNotifierMenuEntry(desktop.watcher.items().front(), "Quit Hushscribe");
      },
      10000));
  EXPECT_TRUE(program.waitForFinished(2000)) << "still running 2 s after Quit";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(HushscribeProgramTest, WithoutATrayTheProgramEndsCleanly) {
  start(false);
  ASSERT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
}  // namespace hushscribe::testing
