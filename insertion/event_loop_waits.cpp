#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include "insertion/insertion_waits.h"

namespace hushscribe {

namespace {

// Keystrokes reach the field through the display server and the field's own event loop, so the
// field shows them a little later; a field that shows no new keystroke for this long gets none.
constexpr int kReadBackLimitMs = 300;
constexpr int kReadBackPollMs = 5;

class EventLoopWaits final : public InsertionWaits {
 public:
  void runLater(std::chrono::milliseconds delay, std::function<void()> task) override {
    // The application object, not the inserter, is the context: the task outlives the inserter.
    QTimer::singleShot(delay, QCoreApplication::instance(), std::move(task));
  }

  bool waitUntil(const std::function<bool()>& settled) override {
    const QDeadlineTimer deadline(kReadBackLimitMs);
    while (!settled()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      QThread::msleep(kReadBackPollMs);
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<InsertionWaits> makeEventLoopWaits() { return std::make_unique<EventLoopWaits>(); }

}  // namespace hushscribe
