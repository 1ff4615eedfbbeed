#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace hushscribe {

// Turns the signals that ask a desktop program to end (the session's logout, a service manager, a
// terminal's Ctrl+C) into an orderly quit of the event loop, so that what the program owns closes
// down as on Quit: a recording in progress is let go and removed rather than left on disk. The
// handler only writes to a pipe; the quit happens on the main thread. One per process.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  TerminationSignals();
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void quitOnSignal();

  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace hushscribe
