#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace hushscribe::testing {

// What the program writes to standard error, line by line, as its debug log (the program runs
// with HUSHSCRIBE_LOG_TARGET=stderr and HUSHSCRIBE_LOG_LEVEL=debug).
class ProgramLog {
 public:
  // Takes what the program wrote since the last call; a line is complete once its newline came.
  void append(const QByteArray& output);

  qsizetype lineCount() const { return lines_.size(); }
  const QStringList& lines() const { return lines_; }

  // For each line from `fromLine` on that says `message`, what follows the message; for the
  // status lines ("Status: ") the status texts in the order they were shown.
  QStringList valuesAfter(const QString& message, qsizetype fromLine = 0) const;
  bool says(const QString& message, qsizetype fromLine = 0) const {
    return !valuesAfter(message, fromLine).isEmpty();
  }

 private:
  QByteArray pending_;
  QStringList lines_;
};

}  // namespace hushscribe::testing
