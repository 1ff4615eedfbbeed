/*
 * Splits the program's standard error into whole lines and finds the lines whose message text
 * starts with a given prefix.
 */
#include "tests/end_to_end/program_log.h"

namespace hushscribe::testing {

void ProgramLog::append(const QByteArray& output) {
  pending_ += output;
  // A trailing partial line waits in pending_: appending "ab\ncd" adds "ab" and keeps "cd" until a
  // later newline.
  for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
    lines_.append(QString::fromUtf8(pending_.left(end)));
    pending_.remove(0, end + 1);
  }
}

QStringList ProgramLog::valuesAfter(const QString& message, qsizetype fromLine) const {
  QStringList values;
  for (qsizetype i = fromLine; i < lines_.size(); ++i) {
    // A line reads "<date> <time> [<category>] <level>: <message>".
    const qsizetype text = lines_[i].indexOf(": ");
    if (text < 0 || lines_[i].mid(text + 2, message.size()) != message) continue;
    values.append(lines_[i].mid(text + 2 + message.size()));
  }
  return values;
}

}  // namespace hushscribe::testing
