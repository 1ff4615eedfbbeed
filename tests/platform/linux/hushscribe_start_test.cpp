// How the hushscribe program starts, or declines to: one instance per session, and nothing
// started where it cannot be seen.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <cstring>

#include "tests/support/fake_desktop_services.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_windows.h"

namespace hushscribe::testing {
namespace {

constexpr const char* kInstanceName = "org.hushscribe.Hushscribe";
constexpr const char* kSettingsTitle = "Hushscribe Settings";
constexpr const char* kNoGraphicalSession = "Hushscribe needs a graphical session";

// The accessibility bus launcher as the controller's start-up meets it: its first question is the
// bus address, which this records.
class AccessibilityBusLauncher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")

 public:
  std::atomic<int> addressRequests = 0;

 public slots:
  QString GetAddress() {
    ++addressRequests;
    return {};
  }
};

// Starts of the program with their own settings folder on the test's X server and session bus.
// Waiting lets the test's event loop run, so that it answers what the programs ask on the bus.
class HushscribeStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"))
        << "needs an X server and a session bus: run the tests through scripts/test";
  }

  ~HushscribeStartTest() override {
    for (QProcess* program : {&first, &second}) {
      if (program->state() == QProcess::NotRunning) continue;
      program->terminate();
      if (!program->waitForFinished(5000)) program->kill();
      program->waitForFinished(5000);
    }
  }

  // The session of the test process, with the program's folders in `home` and the model hub at a
  // closed loopback port; `nullPlatform` chooses the do-nothing desktop parts.
  QProcessEnvironment environment(bool nullPlatform) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.path() + "/config");
    environment.insert("XDG_DATA_HOME", home.path() + "/data");
    environment.insert("REGISTRY_URL", "http://127.0.0.1:9");
    environment.remove("HUSHSCRIBE_PLATFORM");
    if (nullPlatform) environment.insert("HUSHSCRIBE_PLATFORM", "null");
    return environment;
  }

  static void start(QProcess& program, const QProcessEnvironment& environment) {
    program.setProcessEnvironment(environment);
    program.start(HUSHSCRIBE_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(10000));
  }

  static bool waitForExit(QProcess& program, int timeoutMs = 20000) {
    return waitUntil([&] { return program.state() == QProcess::NotRunning; }, timeoutMs);
  }

  QTemporaryDir home;
  QProcess first;
  QProcess second;
};

TEST_F(HushscribeStartTest, ASecondStartShowsTheSettingsOfTheFirstAndEnds) {
  FakeDesktopServices desktop;
  ASSERT_TRUE(desktop.isRunning());
  start(first, environment(true));
  ASSERT_TRUE(waitUntil([&] { return !desktop.watcher.items().isEmpty(); }, 20000));
  ASSERT_FALSE(isWindowShownOnDisplay(kSettingsTitle));

  start(second, environment(true));
  ASSERT_TRUE(waitForExit(second)) << "the second start keeps running beside the first";
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  EXPECT_TRUE(waitUntil([] { return isWindowShownOnDisplay(kSettingsTitle); }, 10000));
  EXPECT_EQ(desktop.watcher.items().size(), 1);
  EXPECT_EQ(first.state(), QProcess::Running);

  // Once the first has ended, a start is the instance again.
  first.terminate();
  ASSERT_TRUE(waitForExit(first));
  start(second, environment(true));
  EXPECT_TRUE(waitUntil([&] { return desktop.watcher.items().size() == 2; }, 20000));
  EXPECT_EQ(second.state(), QProcess::Running);
}

// Logging out, a service manager stopping it, Ctrl+C in a terminal: the program closes down as on
// Quit (which lets go of a recording in progress and removes it) instead of dying on the spot.
TEST_F(HushscribeStartTest, ASignalToEndClosesTheProgramDownInOrder) {
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    FakeDesktopServices desktop;
    ASSERT_TRUE(desktop.isRunning());
    start(first, environment(true));
    ASSERT_TRUE(waitUntil([&] { return !desktop.watcher.items().isEmpty(); }, 20000));
    ASSERT_EQ(::kill(pid_t(first.processId()), number), 0);
    ASSERT_TRUE(waitForExit(first));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
  }
}

TEST_F(HushscribeStartTest, ASecondStartThatGetsNoAnswerSaysSoAndFails) {
  // A process that holds the instance's name but offers nothing under it.
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.registerService(kInstanceName));
  start(second, environment(true));
  const bool ended = waitForExit(second);
  bus.unregisterService(kInstanceName);
  ASSERT_TRUE(ended);
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_NE(second.exitCode(), 0);
  EXPECT_TRUE(second.readAllStandardError().contains("Hushscribe is already running"));
}

TEST_F(HushscribeStartTest, WithoutATrayTheProgramEndsBeforeTheControllerStarts) {
  // A session bus of its own, without a tray host, where the test answers for the accessibility
  // bus: the controller's start-up asks it whether accessibility is enabled.
  PrivateSessionBus privateBus;
  ASSERT_TRUE(privateBus.isRunning());
  const QString connectionName = "hushscribe-start-test";
  {
    QDBusConnection bus = QDBusConnection::connectToBus(
        qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), connectionName);
    AccessibilityBusLauncher launcher;
    ASSERT_TRUE(bus.registerObject("/org/a11y/bus", &launcher, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.a11y.Bus"));

    start(first, environment(false));
    ASSERT_TRUE(waitForExit(first));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(launcher.addressRequests, 0) << "the controller started on a desktop without tray";
    bus.unregisterObject("/org/a11y/bus");
  }
  QDBusConnection::disconnectFromBus(connectionName);
}

// Where Qt would find no display to show windows on.
struct DisplaylessSession {
  const char* name;
  const char* qtPlatform;  // nullptr: unset
  const char* display;     // nullptr: unset
};

void PrintTo(const DisplaylessSession& session, std::ostream* out) { *out << session.name; }

class HushscribeDisplaylessStartTest : public HushscribeStartTest,
                                       public ::testing::WithParamInterface<DisplaylessSession> {};

TEST_P(HushscribeDisplaylessStartTest, SaysThatAGraphicalSessionIsNeededAndFails) {
  QProcessEnvironment session = environment(true);
  for (const char* variable :
       {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"}) {
    session.remove(variable);
  }
  // Wayland clients look for the default socket in the runtime folder; this one has none.
  session.insert("XDG_RUNTIME_DIR", home.path());
  if (GetParam().qtPlatform != nullptr) session.insert("QT_QPA_PLATFORM", GetParam().qtPlatform);
  if (GetParam().display != nullptr) session.insert("DISPLAY", GetParam().display);
  start(first, session);
  ASSERT_TRUE(waitForExit(first));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << "the program aborted";
  EXPECT_EQ(first.exitCode(), 1);
  EXPECT_TRUE(first.readAllStandardError().contains(kNoGraphicalSession));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, HushscribeDisplaylessStartTest,
    ::testing::Values(DisplaylessSession{"NoDisplayNamed", nullptr, nullptr},
                      DisplaylessSession{"AnX11DisplayNobodyServes", "xcb", ":4242"}),
    [](const ::testing::TestParamInfo<DisplaylessSession>& info) { return info.param.name; });

}  // namespace
}  // namespace hushscribe::testing

#include "hushscribe_start_test.moc"
