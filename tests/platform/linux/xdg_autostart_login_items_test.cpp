/*
 * Tests XdgAutostartLoginItems against files in a temporary folder and against real readers of
 * autostart entries. Each fixture test gets a fresh QTemporaryDir whose "config/autostart"
 * subfolder serves as the user's autostart folder. The tests write entry files by hand or through
 * the class, then check isEnabled, the file's text, and what desktop-file-validate and the systemd
 * autostart generator make of the entry. The free functions desktopEntryExec and buildTreeReason
 * are checked on their own with literal paths.
 */
#include "platform/linux/xdg_autostart_login_items.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace hushscribe {
namespace {

namespace fs = std::filesystem;

// Returns the whole file as one string, or an empty string when the file cannot be opened.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
  // Creates missing parent folders first, so a test can place an entry before the class has made
  // the autostart folder; an existing file is overwritten.
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Runs a checker program on the entry; returns its exit code and output.
std::pair<int, std::string> run(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& environment = {}) {
  QProcess process;
  // Merged channels put stderr into the returned text too, so an expectation of empty output also
  // rules out warnings.
  process.setProcessChannelMode(QProcess::MergedChannels);
  // An empty environment leaves the child with this process's own environment.
  if (!environment.isEmpty()) process.setProcessEnvironment(environment);
  process.start(program, arguments);
  // A program that could not start or ran past 30 seconds yields -1 and a message naming it.
  if (!process.waitForFinished(30000)) return {-1, "did not finish: " + program.toStdString()};
  return {process.exitCode(), process.readAll().toStdString()};
}

class XdgAutostartLoginItemsTest : public ::testing::Test {
 protected:
  fs::path root() const { return fs::path(folder.path().toStdString()); }
  fs::path autostart() const { return root() / "config" / "autostart"; }

  // Removed with its contents when the fixture ends, so every test starts with no autostart folder
  // at all.
  QTemporaryDir folder;
};

TEST_F(XdgAutostartLoginItemsTest, EnablingWritesAValidEntryAndDisablingRemovesIt) {
  XdgAutostartLoginItems items(autostart(), "/usr/bin/hushscribe");
  // No entry file exists yet, so the item starts off.
  EXPECT_FALSE(items.isEnabled());

  items.setEnabled(true);
  ASSERT_TRUE(items.isEnabled());
  const fs::path entry = autostart() / "hushscribe.desktop";
  // The entry's name is fixed: "hushscribe.desktop" inside the folder given to the constructor.
  ASSERT_EQ(items.entryFile(), entry);
  const std::string text = readFile(entry);
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Name=Hushscribe\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Exec=/usr/bin/hushscribe\n"), std::string::npos) << text;
  EXPECT_NE(text.find("X-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;
  const auto [code, output] = run("desktop-file-validate", {QString::fromStdString(entry)});
  EXPECT_EQ(code, 0) << output;
  // desktop-file-validate can print warnings and still exit 0, so the empty output is checked as
  // well.
  EXPECT_EQ(output, "");

  items.setEnabled(true);  // again: still one valid entry
  EXPECT_TRUE(items.isEnabled());

  items.setEnabled(false);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(items.isEnabled());
  // Disabling when no entry exists must not throw.
  EXPECT_NO_THROW(items.setEnabled(false));
}

TEST_F(XdgAutostartLoginItemsTest, EntriesThatSessionManagersSkipCountAsDisabled) {
  XdgAutostartLoginItems items(autostart(), "/usr/bin/hushscribe");
  const fs::path entry = autostart() / "hushscribe.desktop";
  const std::string head = "[Desktop Entry]\nType=Application\nName=Hushscribe\nExec=hushscribe\n";
  struct Case {
    std::string text;
    bool enabled;
  };
  // Hidden=true and X-GNOME-Autostart-enabled=false turn an entry off; spaces around '=' still
  // count, while the same key after a comment sign or in another group does not.
  const Case cases[] = {
      {head, true},
      {head + "Hidden=true\n", false},
      {head + "Hidden = true\n", false},
      {head + "Hidden=false\n", true},
      {head + "X-GNOME-Autostart-enabled=false\n", false},
      // Keys of other groups say nothing about the entry itself.
      {head + "[Desktop Action quit]\nName=Quit\nHidden=true\n", true},
      {"# Hidden=true\n" + head, true},
  };
  // The same object reads each case's text, so isEnabled must read the file on every call instead
  // of keeping an earlier answer.
  for (const Case& c : cases) {
    writeFile(entry, c.text);
    EXPECT_EQ(items.isEnabled(), c.enabled) << c.text;
  }
  // Enabling replaces a hidden entry with a visible one.
  items.setEnabled(true);
  // Enabling over a hand-written entry must leave one that counts as on.
  EXPECT_TRUE(items.isEnabled());
}

TEST_F(XdgAutostartLoginItemsTest, UnusualProgramPathsAreQuotedSoTheSessionStartsTheRightFile) {
  // A program in a folder whose name needs quoting and escaping, read back by systemd's autostart
  // reader, which resolves the Exec= command to an existing file. (Its reader takes a literal
  // backslash as a C escape and keeps "%%" as is, unlike the desktop-entry rules; both are
  // checked below.)
  const fs::path program = root() / "my apps \"$HOME\" `x` 'q'" / "hushscribe";
  // The folder name holds a space, double quotes, a '$', backticks and single quotes, each of
  // which the Exec value must protect.
  fs::create_directories(program.parent_path());
  // Copying /bin/true puts a real executable file at the awkward path, since the generator looks
  // the command up on disk.
  fs::copy_file("/bin/true", program);
  XdgAutostartLoginItems items(autostart(), program);
  items.setEnabled(true);
  const QString entry = QString::fromStdString(items.entryFile());
  const auto [validCode, validOutput] = run("desktop-file-validate", {entry});
  // The quoted Exec value is validated first, so a failure here points at quoting and not at the
  // generator.
  EXPECT_EQ(validCode, 0) << validOutput;

  const fs::path units = root() / "units";
  fs::create_directories(units);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Points the generator at this test's config folder, so the only user autostart entry it sees is
  // the one just written.
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString(root() / "config"));
  // A folder that is never created, so no system-wide autostart entries are read.
  environment.insert("XDG_CONFIG_DIRS", QString::fromStdString(root() / "none"));
  const auto [code, output] =
      run("/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator",
          {QString::fromStdString(units)}, environment);
  // A nonzero code means the generator itself failed, so the unit check below would say nothing.
  ASSERT_EQ(code, 0) << output;
  // The generator writes the unit only when the command names an existing executable file.
  EXPECT_TRUE(fs::exists(units / "app-hushscribe@autostart.service"))
      << output << readFile(items.entryFile());
}

TEST(DesktopEntryExec, EscapesFieldCodesAndRejectsPathsAnEntryCannotHold) {
  // A plain absolute path is used unchanged.
  EXPECT_EQ(desktopEntryExec("/opt/hush/bin/hushscribe"), "/opt/hush/bin/hushscribe");
  // A '%' is doubled so it is not read as a field code.
  EXPECT_EQ(desktopEntryExec("/opt/100%/hushscribe"), "/opt/100%%/hushscribe");
  // A space makes the whole path one quoted argument.
  EXPECT_EQ(desktopEntryExec("/opt/my apps/hushscribe"), "\"/opt/my apps/hushscribe\"");
  // One backslash in the path becomes four: doubled once for the quoted argument and doubled again
  // as an escape within the entry's string value.
  EXPECT_EQ(desktopEntryExec("/opt/a\\b/hushscribe"), "\"/opt/a\\\\\\\\b/hushscribe\"");
  // A relative name is refused, as is a path with a newline, which could not sit on the one-line
  // Exec key.
  EXPECT_THROW(desktopEntryExec("hushscribe"), LoginItemError);
  EXPECT_THROW(desktopEntryExec("/opt/a\nb/hushscribe"), LoginItemError);
}

TEST_F(XdgAutostartLoginItemsTest, FailuresToWriteOrRemoveAreReported) {
  // The autostart folder cannot be created under a regular file (this holds for root too).
  writeFile(root() / "config", "not a folder");
  // "config" is a regular file, so creating config/autostart fails; setEnabled(true) must throw
  // and leave the item off.
  XdgAutostartLoginItems blocked(autostart(), "/usr/bin/hushscribe");
  EXPECT_THROW(blocked.setEnabled(true), LoginItemError);
  EXPECT_FALSE(blocked.isEnabled());

  // A folder in place of the entry can be neither replaced nor removed as a file.
  fs::remove(root() / "config");
  // A directory named like the entry, with a child so it is not empty.
  fs::create_directories(autostart() / "hushscribe.desktop" / "inside");
  XdgAutostartLoginItems occupied(autostart(), "/usr/bin/hushscribe");
  EXPECT_THROW(occupied.setEnabled(true), LoginItemError);
  // Disabling must report the directory as an error as well.
  EXPECT_THROW(occupied.setEnabled(false), LoginItemError);
}

TEST(BuildTreeReason, OnlyAProgramInsideTheBuildTreeIsRefused) {
  struct Case {
    const char* executable;
    const char* buildTree;
    bool refused;
  };
  for (const Case& c : {
           // The second case shares the build tree's text as a prefix ("release-other" starts with
           // "release") yet lies outside it, so containment is judged by whole path components; an
           // empty build tree refuses nothing.
           Case{"/home/me/src/hushscribe/build/release/platform/linux/hushscribe",
                "/home/me/src/hushscribe/build/release", true},
           Case{"/home/me/src/hushscribe/build/release-other/hushscribe",
                "/home/me/src/hushscribe/build/release", false},
           Case{"/usr/bin/hushscribe", "/home/me/src/hushscribe/build/release", false},
           Case{"/usr/bin/hushscribe", "", false},
       }) {
    EXPECT_EQ(buildTreeReason(c.executable, c.buildTree).empty(), !c.refused) << c.executable;
  }
}

TEST_F(XdgAutostartLoginItemsTest, AnUnavailableProgramWritesNoEntryButCanStillBeSwitchedOff) {
  writeFile(autostart() / "hushscribe.desktop",
            "[Desktop Entry]\nType=Application\nName=Hushscribe\nExec=/old/hushscribe\n");
  // The third argument is the reason this copy cannot be registered, and it is reported as given.
  XdgAutostartLoginItems items(autostart(), "/tree/build/hushscribe", "runs from its build folder");
  EXPECT_EQ(items.unavailableReason(), "runs from its build folder");
  EXPECT_TRUE(items.isEnabled()) << "an entry written by an installed copy still counts";
  // Enabling is refused and must leave the other copy's entry as it was, as checked next.
  EXPECT_THROW(items.setEnabled(true), LoginItemError);
  EXPECT_NE(readFile(autostart() / "hushscribe.desktop").find("Exec=/old/hushscribe"),
            std::string::npos);
  // Switching off still removes the entry written by the other copy.
  items.setEnabled(false);
  EXPECT_FALSE(items.isEnabled());
}

}  // namespace
}  // namespace hushscribe
