// Hushscribe as `cmake --install` lays it out in a prefix of its own: the files a desktop reads are
// valid, and the installed program starts from there.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/support/fake_desktop_services.h"
#include "tests/support/wait_until.h"

namespace hushscribe::testing {
namespace {

constexpr int kCommandTimeoutMs = 120000;

struct CommandResult {
  bool ran = false;
  int exitCode = -1;
  QString output;
};

CommandResult runCommand(const QString& program, const QStringList& arguments) {
  QProcess process;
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
  static void SetUpTestSuite() {
    prefix_ = new QTemporaryDir;
    const CommandResult install =
        runCommand("cmake", {"--install", HUSHSCRIBE_BUILD_DIR, "--prefix", prefix_->path()});
    installed_ = install.ran && install.exitCode == 0;
    if (!installed_) std::fprintf(stderr, "%s\n", qPrintable(install.output));
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(installed_) << "cmake --install failed"; }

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
  EXPECT_TRUE(entry.output.trimmed().isEmpty()) << qPrintable(entry.output);

  const CommandResult metainfo = runCommand(
      "appstreamcli",
      {"validate", "--no-net", installed("share/metainfo/app.hushscribe.Hushscribe.metainfo.xml")});
  ASSERT_TRUE(metainfo.ran);
  EXPECT_EQ(metainfo.exitCode, 0) << qPrintable(metainfo.output);
}

TEST_F(InstalledProgramTest, TheInstalledProgramStartsToItsReadyLine) {
  FakeDesktopServices desktop;
  ASSERT_TRUE(desktop.isRunning());
  QTemporaryDir home;
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("HUSHSCRIBE_PLATFORM", "null");
  environment.insert("HUSHSCRIBE_LOG_TARGET", "stderr");
  environment.insert("HOME", home.path());
  environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
  environment.insert("XDG_DATA_HOME", home.filePath("data"));
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(installed("bin/hushscribe"), {});
  ASSERT_TRUE(program.waitForStarted(10000));

  QString said;
  const bool ready = waitUntil(
      [&] {
        said += QString::fromUtf8(program.readAll());
        return said.contains("Hushscribe " HUSHSCRIBE_VERSION " started");
      },
      20000);
  program.terminate();
  if (!program.waitForFinished(5000)) program.kill();
  program.waitForFinished(5000);
  EXPECT_TRUE(ready) << qPrintable(said);
}

}  // namespace
}  // namespace hushscribe::testing
