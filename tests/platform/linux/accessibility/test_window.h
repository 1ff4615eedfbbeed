#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace hushscribe::testing {

// A text window of another process on the test desktop (see windows/): started shown, asked for
// its fields' contents over its standard input, and killable to play an application that died.
class TestWindow {
 public:
  // `command` is the program and its arguments before the window title.
  TestWindow(const QStringList& command, const QString& title);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Whether the window printed "ready".
  bool isShown() const { return shown_; }
  qint64 pid() const { return process_.processId(); }
  // What the window itself says its fields hold; empty when it does not answer.
  QJsonObject report();
  void kill();

 private:
  QProcess process_;
  bool shown_ = false;
};

}  // namespace hushscribe::testing
