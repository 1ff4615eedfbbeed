#include "platform/linux/xdg_autostart_login_items.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <algorithm>
#include <string_view>

namespace hushscribe {
namespace {

constexpr std::string_view kEntryFileName = "hushscribe.desktop";

QString toQString(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// Characters that make an Exec argument need quoting.
bool needsQuoting(std::string_view argument) {
  return argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// Reads the keys of the [Desktop Entry] group; other groups and comments are skipped.
bool entryHidesItself(const QString& file) {
  QFile entry(file);
  if (!entry.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  QTextStream in(&entry);
  bool inMainGroup = false;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.startsWith('[')) {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup || line.startsWith('#')) continue;
    const qsizetype equals = line.indexOf('=');
    if (equals < 0) continue;
    const QString key = line.left(equals).trimmed();
    const QString value = line.mid(equals + 1).trimmed();
    if (key == "Hidden" && value == "true") return true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
  }
  return false;
}

}  // namespace

std::string desktopEntryExec(const std::filesystem::path& executable) {
  const std::string path = executable.string();
  if (!executable.is_absolute() || path.find_first_of("\n\r") != std::string::npos) {
    throw LoginItemError("Cannot write a login item for the program path " + path);
  }
  std::string argument;
  if (needsQuoting(path)) {
    argument += '"';
    for (char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
      argument += c;
    }
    argument += '"';
  } else {
    argument = path;
  }
  // The value itself is a desktop-entry string, whose escape character is the backslash, and
  // "%" introduces field codes.
  std::string value;
  for (char c : argument) {
    if (c == '\\') value += '\\';
    if (c == '%') value += '%';
    value += c;
  }
  return value;
}

XdgAutostartLoginItems::XdgAutostartLoginItems(std::filesystem::path autostartFolder,
                                               std::filesystem::path executable,
                                               std::string unavailableReason)
    : autostartFolder_(std::move(autostartFolder)),
      entryFile_(autostartFolder_ / kEntryFileName),
      executable_(std::move(executable)),
      unavailableReason_(std::move(unavailableReason)) {}

bool XdgAutostartLoginItems::isEnabled() {
  const QString file = toQString(entryFile_);
  return QFile::exists(file) && !entryHidesItself(file);
}

void XdgAutostartLoginItems::setEnabled(bool enabled) {
  const QString file = toQString(entryFile_);
  if (!enabled) {
    if (QFile::exists(file) && !QFile::remove(file)) {
      throw LoginItemError("Could not remove the login item " + entryFile_.string());
    }
    return;
  }
  if (!unavailableReason_.empty()) throw LoginItemError(unavailableReason_);
  const std::string exec = desktopEntryExec(executable_);
  if (!QDir().mkpath(toQString(autostartFolder_))) {
    throw LoginItemError("Could not create the autostart folder " + autostartFolder_.string());
  }
  QSaveFile entry(file);
  if (!entry.open(QIODevice::WriteOnly | QIODevice::Text)) {
    throw LoginItemError("Could not write the login item " + entryFile_.string() + ": " +
                         entry.errorString().toStdString());
  }
  const std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Hushscribe\n"
      "Comment=Private dictation into any text field\n"
      "Exec=" +
      exec +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  entry.write(text.data(), static_cast<qint64>(text.size()));
  if (!entry.commit()) {
    throw LoginItemError("Could not write the login item " + entryFile_.string() + ": " +
                         entry.errorString().toStdString());
  }
}

std::string buildTreeReason(const std::filesystem::path& executable,
                            const std::filesystem::path& buildTree) {
  const auto [treeEnd, executableAt] =
      std::mismatch(buildTree.begin(), buildTree.end(), executable.begin(), executable.end());
  if (buildTree.empty() || treeEnd != buildTree.end()) return {};
  return "Hushscribe runs from its build folder; install it to start it at login.";
}

std::unique_ptr<LoginItemService> makeXdgAutostartLoginItems() {
  QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative value is invalid and must be ignored.
  if (configHome.isEmpty() || QDir::isRelativePath(configHome)) {
    configHome = QDir::homePath() + "/.config";
  }
  const std::filesystem::path executable(QCoreApplication::applicationFilePath().toStdString());
  std::error_code unresolved;
  const std::filesystem::path buildTree =
      std::filesystem::weakly_canonical(HUSHSCRIBE_BUILD_TREE, unresolved);
  return std::make_unique<XdgAutostartLoginItems>(
      std::filesystem::path(configHome.toStdString()) / "autostart", executable,
      buildTreeReason(executable, unresolved ? std::filesystem::path() : buildTree));
}

}  // namespace hushscribe
