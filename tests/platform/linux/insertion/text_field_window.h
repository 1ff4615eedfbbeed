#pragma once

#include <sys/types.h>

#include <QProcess>
#include <QString>
#include <optional>
#include <ostream>

namespace hushscribe::testing {

// The toolkits of the applications a user dictates into.
enum class Toolkit { gtk3, gtk4, qt6 };

const char* toolkitName(Toolkit toolkit);
// Names the toolkit in test failures.
void PrintTo(Toolkit toolkit, std::ostream* stream);

// Another application's window with one text field, in a process of its own on the X server named
// by DISPLAY. The window reports its field's text itself, as the toolkit sees it.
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
  // The field's text; nothing when the window does not answer.
  std::optional<QString> text();

 private:
  std::optional<QByteArray> readLine();

  QString title_;
  QProcess process_;
};

// Runs a program to completion while the event loop keeps serving what our own windows and
// clipboard are asked; its standard output, or nothing when it fails.
std::optional<QByteArray> runToCompletion(const QString& program, const QStringList& arguments);

}  // namespace hushscribe::testing
