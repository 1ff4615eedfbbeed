/*
 * Schedules work on a single-shot QTimer owned by the returned handle. Destroying the handle
 * destroys the timer, so the work never fires; cancel stops a timer that has not fired yet.
 */
#include "ui/hud_delayed_work.h"

#include <QTimer>

namespace hushscribe {
namespace {

class TimerWork final : public CancellableWork {
 public:
  TimerWork(std::chrono::milliseconds delay, std::function<void()> work) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, std::move(work));
    timer_.start(delay);
  }
  void cancel() override { timer_.stop(); }

 private:
  QTimer timer_;
};

}  // namespace

DelayedWorkScheduler mainQueueScheduler() {
  return [](std::chrono::milliseconds delay, std::function<void()> work) {
    return std::make_unique<TimerWork>(delay, std::move(work));
  };
}

}  // namespace hushscribe
