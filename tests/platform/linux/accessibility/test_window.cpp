/*
 * Runs a window program as a child process and talks to it one line at a time. The constructor
 * appends the title to the command and waits for the "ready" line. report() writes "report" and
 * parses the JSON line that comes back, while kill() and the destructor end the process.
 */
#include "tests/platform/linux/accessibility/test_window.h"

#include <QJsonDocument>

namespace hushscribe::testing {
namespace {

constexpr int kAnswerTimeoutMs = 10000;

QByteArray readLine(QProcess& process) {
  while (!process.canReadLine()) {
    // After ten seconds without output this gives an empty line, so the window counts as not shown
    // or report() gives an empty object.
    if (!process.waitForReadyRead(kAnswerTimeoutMs)) return {};
  }
  return process.readLine().trimmed();
}

}  // namespace

TestWindow::TestWindow(const QStringList& command, const QString& title) {
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(command.first(), command.mid(1) << title);
  shown_ = process_.waitForStarted(kAnswerTimeoutMs) && readLine(process_) == "ready";
}

TestWindow::~TestWindow() { kill(); }

QJsonObject TestWindow::report() {
  process_.write("report\n");
  return QJsonDocument::fromJson(readLine(process_)).object();
}

void TestWindow::kill() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished(kAnswerTimeoutMs);
}

}  // namespace hushscribe::testing
