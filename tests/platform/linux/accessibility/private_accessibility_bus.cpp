#include "tests/platform/linux/accessibility/private_accessibility_bus.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>

namespace hushscribe::testing {
namespace {

constexpr const char* kConnectionName = "hushscribe-private-accessibility-bus";
constexpr const char* kRegistryConnectionName = "hushscribe-private-accessibility-registry";
// The registry starts on the first call that names it; on a loaded machine that start can
// outlast the reply timeout of libatspi, whose desktop then stays empty for the whole process.
constexpr int kRegistryStartLimitMs = 60000;

// Asks the registry for the desktop's children until it answers, so that the test and every
// helper it starts find a registry that is already up.
bool registryAnswers(const QString& accessibilityAddress) {
  bool answered = false;
  {
    QDBusConnection bus =
        QDBusConnection::connectToBus(accessibilityAddress, kRegistryConnectionName);
    QDBusInterface root("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                        "org.a11y.atspi.Accessible", bus);
    root.setTimeout(kRegistryStartLimitMs);
    answered = root.call("GetChildren").type() == QDBusMessage::ReplyMessage;
  }
  QDBusConnection::disconnectFromBus(kRegistryConnectionName);
  return answered;
}

}  // namespace

PrivateAccessibilityBus::PrivateAccessibilityBus() {
  {
    // The session bus starts the launcher on demand with the environment it started with: a
    // runtime folder of the test's own holds the accessibility bus's socket.
    const ScopedEnvironment launcherEnvironment("XDG_RUNTIME_DIR", runtime_.path().toStdString());
    session_ = std::make_unique<PrivateSessionBus>();
  }
  if (!session_->isRunning()) return;

  {
    QDBusConnection bus = QDBusConnection::connectToBus(
        qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), kConnectionName);
    QDBusInterface launcher("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", bus);
    const QDBusReply<QString> address = launcher.call("GetAddress");
    QDBusInterface properties("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                              bus);
    const QDBusMessage enabled = properties.call("Set", "org.a11y.Status", "IsEnabled",
                                                 QVariant::fromValue(QDBusVariant(true)));
    running_ = address.isValid() && !address.value().isEmpty() &&
               enabled.type() != QDBusMessage::ErrorMessage && registryAnswers(address.value());
    if (running_) address_.set("AT_SPI_BUS_ADDRESS", qPrintable(address.value()));
  }
  QDBusConnection::disconnectFromBus(kConnectionName);
}

PrivateAccessibilityBus::~PrivateAccessibilityBus() = default;

}  // namespace hushscribe::testing
