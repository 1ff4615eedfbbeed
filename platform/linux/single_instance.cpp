/*
 * Claims the session bus name for this process, first exporting the object's slots at a fixed path
 * so that a later start can call ShowSettings, which re-emits it as settingsRequested.
 */
#include "platform/linux/single_instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace hushscribe {
namespace {

constexpr const char* kServiceName = "org.hushscribe.Hushscribe";
constexpr const char* kObjectPath = "/org/hushscribe/Hushscribe";
constexpr const char* kInterface = "org.hushscribe.Hushscribe";

}  // namespace

SingleInstance::Claim SingleInstance::claim() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return Claim::unavailable;
  // The object comes first: a later start may call it the moment the name is ours.
  if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportAllSlots)) {
    return Claim::unavailable;
  }
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
      bus.interface()->registerService(kServiceName, QDBusConnectionInterface::DontQueueService,
                                       QDBusConnectionInterface::DontAllowReplacement);
  // With DontQueueService the bus grants the name at once or refuses it; on refusal the object is
  // withdrawn, so nothing answers under a name this process does not own.
  if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
    return Claim::owned;
  }
  bus.unregisterObject(kObjectPath);
  // A valid reply other than ServiceRegistered means another connection holds the name; an invalid
  // reply means the bus call itself failed.
  return reply.isValid() ? Claim::heldElsewhere : Claim::unavailable;
}

bool SingleInstance::askRunningInstanceToShowSettings(QString& failure) {
  const QDBusMessage reply = QDBusConnection::sessionBus().call(
      QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterface, "ShowSettings"));
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  failure = reply.errorMessage();
  return false;
}

void SingleInstance::ShowSettings() { emit settingsRequested(); }

}  // namespace hushscribe
