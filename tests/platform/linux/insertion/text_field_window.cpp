#include "tests/platform/linux/insertion/text_field_window.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "platform/linux/x11_focused_process.h"
#include "tests/support/wait_until.h"

// After Qt: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>

namespace hushscribe::testing {
namespace {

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
  }
  return "";
}

void PrintTo(Toolkit toolkit, std::ostream* stream) { *stream << toolkitName(toolkit); }

TextFieldWindow::TextFieldWindow(Toolkit toolkit, const QString& title) : title_(title) {
  if (toolkit == Toolkit::qt6) {
    process_.start(HUSHSCRIBE_QT_TEXT_FIELD_WINDOW, {title});
  } else {
    process_.start("/usr/bin/python3", {HUSHSCRIBE_TEST_WINDOWS "/gtk_text_field_window.py",
                                        toolkit == Toolkit::gtk3 ? "3" : "4", title});
  }
}

TextFieldWindow::~TextFieldWindow() {
  process_.closeWriteChannel();
  if (!waitUntil([&] { return process_.state() == QProcess::NotRunning; }, kAnswerTimeoutMs)) {
    process_.kill();
    process_.waitForFinished();
  }
}

bool TextFieldWindow::shown() { return readLine() == QByteArray("ready"); }

// The window manager answers the activation before the server has moved the keyboard focus.
bool TextFieldWindow::focus() {
  if (!runToCompletion("xdotool", {"search", "--sync", "--name", "^" + title_ + "$",
                                   "windowactivate", "--sync"})) {
    return false;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const bool focused = waitUntil([&] { return focusedWindowProcess(display) == pid(); });
  XCloseDisplay(display);
  return focused;
}

pid_t TextFieldWindow::pid() const { return pid_t(process_.processId()); }

std::optional<QString> TextFieldWindow::text() {
  process_.write("text\n");
  const auto line = readLine();
  if (!line) return std::nullopt;
  // The window writes one JSON string; as the one element of an array it can be read back.
  const QJsonDocument document = QJsonDocument::fromJson("[" + *line + "]");
  if (!document.isArray() || document.array().size() != 1) return std::nullopt;
  return document.array().at(0).toString();
}

std::optional<QByteArray> TextFieldWindow::readLine() {
  if (!waitUntil([&] { return process_.canReadLine(); }, kAnswerTimeoutMs)) return std::nullopt;
  return process_.readLine().trimmed();
}

std::optional<QByteArray> runToCompletion(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  const bool finished =
      waitUntil([&] { return process.state() == QProcess::NotRunning; }, kAnswerTimeoutMs);
  if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return std::nullopt;
  }
  return process.readAllStandardOutput();
}

}  // namespace hushscribe::testing
