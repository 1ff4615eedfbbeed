#pragma once

#include <sys/types.h>

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <optional>
#include <ostream>

namespace hushscribe::testing {

// The applications a user dictates into: the accessibility tests' text windows (a GTK 3, GTK 4 or
// Qt 6 window with an entry, focused first, and a text area), and a GTK 3 window whose entry
// takes no text from anyone.
enum class Toolkit { gtk3, gtk4, qt6, gtk3Stubborn };

const char* toolkitName(Toolkit toolkit);
// Names the toolkit in test failures.
void PrintTo(Toolkit toolkit, std::ostream* stream);

// One such window, in a process of its own on the X server named by DISPLAY. Unlike the
// accessibility tests, every wait here runs the event loop: the window may be reading the
// clipboard this process owns, and would wait for it while this process waited for the window.
// Gives the window titled `title` of process `pid` the keyboard focus through the window manager,
// as a click would; whether the X server's focus is there within the answer timeout.
bool focusWindow(const QString& title, pid_t pid);

class TextFieldWindow {
 public:
  TextFieldWindow(Toolkit toolkit, const QString& title);
  // Closes the window and waits for its process to end.
  ~TextFieldWindow();
  TextFieldWindow(const TextFieldWindow&) = delete;
  TextFieldWindow& operator=(const TextFieldWindow&) = delete;

  // Whether the window came up and said so.
  bool shown();
  // Gives the window the keyboard focus through the window manager, as a click would.
  bool focus();
  pid_t pid() const;
  // The text of one of its fields ("entry", "area") as the window itself sees it; nothing when
  // the window does not answer.
  std::optional<QString> text(const QString& field = "entry");

 private:
  std::optional<QByteArray> readLine();

  QString title_;
  QProcess process_;
};

// Runs a program to completion while the event loop keeps serving what our own windows and
// clipboard are asked; its standard output, or nothing when it fails.
std::optional<QByteArray> runToCompletion(const QString& program, const QStringList& arguments);

}  // namespace hushscribe::testing
