#include "tests/support/private_session_bus.h"

namespace hushscribe::testing {

PrivateSessionBus::PrivateSessionBus() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", home_.path());
  environment.insert("XDG_CONFIG_HOME", home_.filePath("config"));
  environment.insert("XDG_CACHE_HOME", home_.filePath("cache"));
  environment.insert("XDG_DATA_HOME", home_.filePath("data"));
  // With a display, the accessibility bus launcher activated here would publish its address on
  // the X server's root window, which every test shares; Qt programs read that address before
  // their own session bus's and would meet another test's bus.
  environment.remove("DISPLAY");
  daemon_.setProcessEnvironment(environment);
  daemon_.setProcessChannelMode(QProcess::SeparateChannels);
  daemon_.setStandardErrorFile(QProcess::nullDevice());
  daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
  if (!daemon_.waitForStarted(5000)) return;
  while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
  }
  address_ = daemon_.readLine().trimmed();
  previousAddress_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address_.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
}

PrivateSessionBus::~PrivateSessionBus() {
  qputenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_);
  daemon_.terminate();
  if (!daemon_.waitForFinished(3000)) daemon_.kill();
  daemon_.waitForFinished(1000);
}

}  // namespace hushscribe::testing
