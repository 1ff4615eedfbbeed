// Hushscribe as `cmake --install` lays it out in a prefix of its own: the files a desktop reads are
// valid, and the installed program starts from there.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "tests/platform/linux/accessibility/private_accessibility_bus.h"
#include "tests/support/fake_desktop_services.h"
#include "tests/support/wait_until.h"

namespace hushscribe::testing {
namespace {

// Bound for each command here, the install included: two minutes.
constexpr int kCommandTimeoutMs = 120000;

// ran stays false when the command timed out or crashed; exitCode is then -1 and output empty.
struct CommandResult {
  bool ran = false;
  int exitCode = -1;
  QString output;
};

CommandResult runCommand(const QString& program, const QStringList& arguments) {
  QProcess process;
  // Merged so output carries standard error too, for failure messages.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  CommandResult result;
  if (!process.waitForFinished(kCommandTimeoutMs) || process.exitStatus() != QProcess::NormalExit) {
    return result;
  }
  result.ran = true;
  result.exitCode = process.exitCode();
  result.output = QString::fromUtf8(process.readAll());
  return result;
}

class InstalledProgramTest : public ::testing::Test {
 protected:
  // Installs once for the whole suite into a fresh temporary prefix; a failed install prints its
  // output here, and each test then fails in SetUp instead of running against a missing tree.
  static void SetUpTestSuite() {
    prefix_ = new QTemporaryDir;
    const CommandResult install =
        runCommand("cmake", {"--install", HUSHSCRIBE_BUILD_DIR, "--prefix", prefix_->path()});
    installed_ = install.ran && install.exitCode == 0;
    if (!installed_) std::fprintf(stderr, "%s\n", qPrintable(install.output));
  }
  static void TearDownTestSuite() {
    // Deleting the temporary directory removes the installed tree with it.
    delete prefix_;
    prefix_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(installed_) << "cmake --install failed"; }

  // A path under the prefix: "bin/hushscribe" becomes <prefix>/bin/hushscribe.
  static QString installed(const QString& relative) { return prefix_->filePath(relative); }

  static inline QTemporaryDir* prefix_ = nullptr;
  static inline bool installed_ = false;
};

TEST_F(InstalledProgramTest, TheDesktopFindsValidEntriesIconsAndManual) {
  for (const char* program : {"bin/hushscribe", "bin/hushscribe-cli"}) {
    EXPECT_TRUE(QFileInfo(installed(program)).isExecutable()) << program;
  }
  for (const char* size :
       {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512"}) {
    EXPECT_TRUE(QFileInfo::exists(
        installed(QString("share/icons/hicolor/%1/apps/hushscribe.png").arg(size))))
        << size;
  }
  EXPECT_TRUE(QFileInfo::exists(installed("share/icons/hicolor/scalable/apps/hushscribe.svg")));
  EXPECT_TRUE(QFileInfo::exists(installed("share/man/man1/hushscribe-cli.1.gz")));

  const CommandResult entry =
      runCommand("desktop-file-validate", {installed("share/applications/hushscribe.desktop")});
  ASSERT_TRUE(entry.ran);
  EXPECT_EQ(entry.exitCode, 0) << qPrintable(entry.output);
  // The tool can exit 0 while still printing hints; any output at all fails the test.
  EXPECT_TRUE(entry.output.trimmed().isEmpty()) << qPrintable(entry.output);

  const CommandResult metainfo = runCommand(
      "appstreamcli",
      {"validate", "--no-net", installed("share/metainfo/app.hushscribe.Hushscribe.metainfo.xml")});
  ASSERT_TRUE(metainfo.ran);
  EXPECT_EQ(metainfo.exitCode, 0) << qPrintable(metainfo.output);
}

// The installed program on the test's desktop, with a home of its own.
class RunningInstalledProgram {
 public:
  RunningInstalledProgram(const QString& program, const QString& platform) : program_(program) {
    // Starts from the test's own environment, so DISPLAY and the session bus carry over to the
    // program.
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("QT_QPA_PLATFORM", "xcb");
    environment_.insert("HUSHSCRIBE_LOG_TARGET", "stderr");
    // On the accessibility bus, found as Qt 6.4 finds it: through the session bus (it stays off a
    // bus AT_SPI_BUS_ADDRESS names).
    environment_.insert("QT_ACCESSIBILITY", "1");
    environment_.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    environment_.remove("AT_SPI_BUS_ADDRESS");
    // A temporary home, so settings and the autostart entry land under home/config, where the
    // launch-at-login test looks for them.
    environment_.insert("HOME", home.path());
    environment_.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment_.insert("XDG_DATA_HOME", home.filePath("data"));
    // Model preparation never reaches a real hub.
    environment_.insert("REGISTRY_URL", "http://127.0.0.1:9");
    // Removed first, so an empty platform leaves the variable unset rather than inheriting the
    // test's value.
    environment_.remove("HUSHSCRIBE_PLATFORM");
    if (!platform.isEmpty()) environment_.insert("HUSHSCRIBE_PLATFORM", platform);
    process.setProcessEnvironment(environment_);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program_, {});
  }
  ~RunningInstalledProgram() {
    // Asked to end, killed after five seconds, then waited for again so the process is reaped.
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished(5000);
  }

  bool reachedReadyLine() {
    return waitUntil(
        [&] {
          // Output accumulates across polls, so a ready line split over two reads is still found,
          // and the whole output is at hand for failure messages.
          said += QString::fromUtf8(process.readAll());
          return said.contains("Hushscribe " HUSHSCRIBE_VERSION " started");
        },
        20000);
  }

  // A second start asks this one to show its settings window, and ends.
  bool openSettings() {
    QProcess second;
    second.setProcessEnvironment(environment_);
    // Same environment as the first start, so it shares its home and buses; success is exit code 0
    // within twenty seconds.
    second.start(program_, {});
    return second.waitForFinished(20000) && second.exitCode() == 0;
  }

  QTemporaryDir home;
  QProcess process;
  QString said;

 private:
  QString program_;
  QProcessEnvironment environment_;
};

TEST_F(InstalledProgramTest, TheInstalledProgramStartsToItsReadyLine) {
  FakeDesktopServices desktop;
  ASSERT_TRUE(desktop.isRunning());
  // Runs with no accessibility bus of its own, unlike the launch-at-login test.
  RunningInstalledProgram program(installed("bin/hushscribe"), "null");
  EXPECT_TRUE(program.reachedReadyLine()) << qPrintable(program.said);
}

// Switched on in the settings window (through the accessibility bus, as a user of assistive
// technology would), launch at login starts the program from where it is installed.
TEST_F(InstalledProgramTest, LaunchAtLoginStartsTheInstalledProgram) {
  PrivateAccessibilityBus accessibility;
  ASSERT_TRUE(accessibility.isRunning());
  FakeDesktopServices desktop;
  ASSERT_TRUE(desktop.isRunning());
  RunningInstalledProgram program(installed("bin/hushscribe"), "");
  ASSERT_TRUE(program.reachedReadyLine()) << qPrintable(program.said);
  ASSERT_TRUE(program.openSettings());

  // The helper is given the application name, the role and the name of the control to press, in
  // that order.
  const CommandResult pressed =
      runCommand(HUSHSCRIBE_TEST_PYTHON,
                 {HUSHSCRIBE_PRESS_ACCESSIBLE, "Hushscribe", "check box", "Launch at login"});
  ASSERT_TRUE(pressed.ran);
  ASSERT_EQ(pressed.exitCode, 0) << qPrintable(pressed.output);

  const std::string entry =
      (program.home.filePath("config") + "/autostart/hushscribe.desktop").toStdString();
  // The entry is written some time after the press, so its existence is polled for up to ten
  // seconds.
  ASSERT_TRUE(waitUntil([&] { return std::ifstream(entry).good(); }, 10000));
  std::stringstream text;
  text << std::ifstream(entry).rdbuf();
  // canonicalFilePath resolves symbolic links and relative parts, and one line of the entry must
  // equal this exactly.
  const QString exec = "Exec=" + QFileInfo(installed("bin/hushscribe")).canonicalFilePath();
  EXPECT_TRUE(QString::fromStdString(text.str()).split('\n').contains(exec))
      << text.str() << "\nexpected " << qPrintable(exec);
}

}  // namespace
}  // namespace hushscribe::testing
