/*
 * Blocks SIGINT and SIGTERM, unless they are ignored, and hands them to a detached thread that
 * waits for one and exits through the temporary-file cleanup.
 */
#include "tools/interrupt_handling.h"

#include <pthread.h>

#include <csignal>
#include <thread>

#include "engines/common/files/live_temporary_file.h"

namespace hushscribe::cli {

void handleInterrupts() {
  sigset_t signals;
  sigemptyset(&signals);
  bool any = false;
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    // Ignored signals are neither added nor blocked, so they stay ignored.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&signals, signal);
      any = true;
    }
  }
  if (!any) return;
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int received = 0;
    // Retries until sigwait returns 0.
    while (::sigwait(&signals, &received) != 0) {
    }
    // SIGINT (2) exits with 130.
    files::removeLiveTemporaryFilesAndExit(128 + received);
  }).detach();
}

}  // namespace hushscribe::cli
