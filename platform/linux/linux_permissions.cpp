#include "platform/linux/linux_permissions.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <chrono>

#include "engines/common/logging.h"
#include "platform/linux/pulse_input_probe.h"

namespace hushscribe {
namespace {

constexpr const char* kBusService = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
// A local sound server answers in milliseconds; one that takes longer is not usable for dictation,
// and the question is asked on the main thread.
constexpr std::chrono::milliseconds kSoundServerTimeout{2000};

}  // namespace

void LinuxPermissions::requestMicrophoneAccess(std::function<void(bool)> done) {
  done(hasUsableDefaultInput(kSoundServerTimeout));
}

MicrophoneAuthorization LinuxPermissions::microphoneAuthorization() {
  return hasUsableDefaultInput(kSoundServerTimeout) ? MicrophoneAuthorization::authorized
                                                    : MicrophoneAuthorization::denied;
}

bool LinuxPermissions::isAccessibilityTrusted(bool prompt) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;

  QDBusInterface launcher(kBusService, kBusPath, kBusService, bus);
  const QDBusReply<QString> address = launcher.call("GetAddress");
  if (!address.isValid() || address.value().isEmpty()) return false;

  QDBusInterface properties(kBusService, kBusPath, "org.freedesktop.DBus.Properties", bus);
  const QDBusReply<QDBusVariant> enabled = properties.call("Get", kStatusInterface, "IsEnabled");
  const bool trusted = enabled.isValid() && enabled.value().variant().toBool();
  if (!trusted && prompt) {
    // Turning the bus on makes toolkits expose their widgets; it takes effect in each
    // application as it notices, so the answer now is still the current one.
    const QDBusMessage reply = properties.call("Set", kStatusInterface, "IsEnabled",
                                               QVariant::fromValue(QDBusVariant(true)));
    if (reply.type() == QDBusMessage::ErrorMessage) {
      logging::logger("Permissions")
          ->warn("Could not enable the accessibility bus: {}", reply.errorMessage().toStdString());
    }
  }
  return trusted;
}

}  // namespace hushscribe
