#include "platform/linux/termination_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <array>
#include <cerrno>
#include <csignal>

#include "engines/common/logging.h"

namespace hushscribe {
namespace {

constexpr std::array kEndingSignals = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the notifier: the only async-signal-safe way to the event loop.
std::array<int, 2> signalPipe = {-1, -1};

void forwardToPipe(int number) {
  const int savedErrno = errno;
  const auto byte = static_cast<unsigned char>(number);
  // A full pipe already holds a request to quit; nothing is lost by dropping this one.
  [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe.data()) !=
      0) {
    logging::logger("App")->warn(
        "Cannot watch for signals to end; they will end the program "
        "without closing down");
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(signalPipe[1], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::quitOnSignal);
  struct sigaction action = {};
  action.sa_handler = forwardToPipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : kEndingSignals) sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  for (const int number : kEndingSignals) std::signal(number, SIG_DFL);
  notifier_.reset();
  for (int& end : signalPipe) {
    ::close(end);
    end = -1;
  }
}

void TerminationSignals::quitOnSignal() {
  unsigned char number = 0;
  while (::read(signalPipe[1], &number, 1) == 1) {
    logging::logger("App")->info("Asked to end by signal {}; closing down", int(number));
  }
  QCoreApplication::quit();
}

}  // namespace hushscribe
