#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>

namespace hushscribe::testing {

// Runs the event loop until `condition` holds or `timeoutMs` pass; returns whether it held.
// Unlike QTest::qWaitFor it looks at the condition after every round of events, even while new
// events keep arriving.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
  const QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace hushscribe::testing
