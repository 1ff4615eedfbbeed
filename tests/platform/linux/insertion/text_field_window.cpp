/*
 * Starts a text window of the chosen toolkit as a child process and talks to it over its standard
 * streams. It says "ready" once shown, answers each "report" line with one line of JSON holding
 * its fields' texts, and ends when its input is closed. Each wait is bounded by the answer
 * timeout. Focus is asked of the window manager through xdotool and confirmed by the X server's
 * own focus. runToCompletion runs helper programs under the same bound and hands back their
 * standard output.
 */
#include "tests/platform/linux/insertion/text_field_window.h"

#include <QJsonDocument>

#include "platform/linux/x11_focused_window.h"
#include "tests/support/wait_until.h"

// After Qt: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>

namespace hushscribe::testing {
namespace {

// Bound on every wait for a window or a helper program: ten seconds.
constexpr int kAnswerTimeoutMs = 10000;

}  // namespace

const char* toolkitName(Toolkit toolkit) {
  switch (toolkit) {
    case Toolkit::gtk3:
      return "Gtk3";
    case Toolkit::gtk4:
      return "Gtk4";
    case Toolkit::qt6:
      return "Qt6";
    case Toolkit::gtk3Stubborn:
      return "Gtk3Stubborn";
  }
  // Reached only for a value outside the enum's four names.
  return "";
}

void PrintTo(Toolkit toolkit, std::ostream* stream) { *stream << toolkitName(toolkit); }

TextFieldWindow::TextFieldWindow(Toolkit toolkit, const QString& title) : title_(title) {
  switch (toolkit) {
    case Toolkit::gtk3:
      process_.start(HUSHSCRIBE_GTK3_WINDOW, {title});
      break;
    case Toolkit::gtk4:
      process_.start(HUSHSCRIBE_GTK4_WINDOW, {title});
      break;
    case Toolkit::qt6:
      process_.start(HUSHSCRIBE_QT_WINDOW, {title});
      break;
    case Toolkit::gtk3Stubborn:
      process_.start(HUSHSCRIBE_INSERTION_WINDOWS "/gtk3_stubborn_text_window.py", {title});
      break;
  }
}

TextFieldWindow::~TextFieldWindow() {
  process_.closeWriteChannel();
  // Closing its input asks the window to end; one still running after the timeout is killed, then
  // waited for so the process is reaped.
  if (!waitUntil([&] { return process_.state() == QProcess::NotRunning; }, kAnswerTimeoutMs)) {
    process_.kill();
    process_.waitForFinished();
  }
}

// Consumes the first line the window writes, so it must come before text(): otherwise text() would
// read "ready" as its answer, fail to parse it, and return nothing.
bool TextFieldWindow::shown() { return readLine() == QByteArray("ready"); }

// A window that said it is shown may not be mapped yet, and the window manager answers the
// activation before the server has moved the keyboard focus: asked again until the focus is there.
bool focusWindow(const QString& title, pid_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const QStringList activate = {"search",          "--sync",         "--name",
                                "^" + title + "$", "windowactivate", "--sync"};
  const auto hasFocus = [&] {
    const auto focused = focusedApplicationWindow(display);
    return focused && focused->pid == pid;
  };
  const bool focused = waitUntil(
      [&] {
        // Each round checks the focus first, else activates the window whose title matches exactly
        // (anchored with ^ and $) and waits up to a second for the focus; rounds repeat for up to
        // ten seconds.
        return hasFocus() || (runToCompletion("xdotool", activate) && waitUntil(hasFocus, 1000));
      },
      kAnswerTimeoutMs);
  // Closed whether or not the focus arrived.
  XCloseDisplay(display);
  return focused;
}

bool TextFieldWindow::focus() { return focusWindow(title_, pid()); }

// QProcess gives 0 while no process runs.
pid_t TextFieldWindow::pid() const { return pid_t(process_.processId()); }

std::optional<QString> TextFieldWindow::text(const QString& field) {
  process_.write("report\n");
  const auto line = readLine();
  if (!line) return std::nullopt;
  // A line that is not a JSON object gives an empty object, so the field check below returns
  // nothing.
  const QJsonObject fields = QJsonDocument::fromJson(*line).object();
  if (!fields.contains(field)) return std::nullopt;
  return fields.value(field).toString();
}

std::optional<QByteArray> TextFieldWindow::readLine() {
  if (!waitUntil([&] { return process_.canReadLine(); }, kAnswerTimeoutMs)) return std::nullopt;
  // Trimmed, so "ready\n" compares equal to "ready".
  return process_.readLine().trimmed();
}

std::optional<QByteArray> runToCompletion(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  const bool finished =
      waitUntil([&] { return process.state() == QProcess::NotRunning; }, kAnswerTimeoutMs);
  // A timeout, a crash or a nonzero exit code all give nothing; only standard output is returned,
  // standard error is not.
  if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return std::nullopt;
  }
  return process.readAllStandardOutput();
}

}  // namespace hushscribe::testing
