#pragma once

#include <QProcess>
#include <QTemporaryDir>

namespace hushscribe::testing {

// A D-Bus session bus of the test's own, exported as DBUS_SESSION_BUS_ADDRESS while it lives.
// Services such as the accessibility bus launcher are activated on it on demand, with a home
// folder of their own so that no desktop setting of the machine leaks in. Create it
// before the process first touches the session bus: Qt keeps the first connection it makes.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool isRunning() const { return !address_.isEmpty(); }

 private:
  QTemporaryDir home_;
  QProcess daemon_;
  QByteArray address_;
  QByteArray previousAddress_;
};

}  // namespace hushscribe::testing
