/*
 * Provides the tray watcher and notification server of a desktop session on the session bus for
 * tests, plus helpers that talk to a tray item the way a host would. FakeDesktopServices moves
 * both fake objects to its own thread and publishes them there. On destruction it withdraws and
 * deletes them on that thread before stopping it. The fakes guard what they record with a mutex,
 * so the test thread can read while the bus thread appends. The helpers send asynchronous calls
 * and let the event loop run until the answer arrives, so an item living in the test process can
 * still reply.
 */
#include "tests/support/fake_desktop_services.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <optional>

#include "tests/support/wait_until.h"

namespace hushscribe::testing {
namespace {

constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Slots, signals and properties are all exported, so the fakes' public slots become bus methods
// and their Q_PROPERTYs readable properties.
constexpr auto kExports = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                          QDBusConnection::ExportAllProperties;

// Exports `object` at `path` and takes `service`; false when either fails.
bool publish(QObject* object, const char* service, const char* path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The object is registered before the name is taken, so a client that sees the name appear finds
  // the object already there; short-circuiting skips the name when registration fails.
  return bus.isConnected() && bus.registerObject(path, object, kExports) &&
         bus.registerService(service);
}

void withdraw(const char* service, const char* path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(service);
  bus.unregisterObject(path);
}

// Waits for a call's answer while the event loop runs; an invalid message when none came.
QDBusMessage callAndWait(const QDBusMessage& call) {
  QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
  // After 10 seconds without a reply, the default-constructed message, of type InvalidMessage,
  // tells callers that no answer came.
  if (!waitUntil([&] { return pending.isFinished(); }, 10000)) return {};
  return pending.reply();
}

}  // namespace

QVariant statusNotifierItemProperty(const StatusNotifierItemAddress& item, const QString& name) {
  QDBusMessage call = QDBusMessage::createMethodCall(item.service, item.path,
                                                     "org.freedesktop.DBus.Properties", "Get");
  call.setArguments({QString("org.kde.StatusNotifierItem"), name});
  const QDBusMessage reply = callAndWait(call);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  // Properties.Get wraps the value in a variant, which is unwrapped here; a failed or empty reply
  // yields an invalid QVariant.
  return reply.arguments().front().value<QDBusVariant>().variant();
}

bool callStatusNotifierItem(const StatusNotifierItemAddress& item, const QString& method,
                            const QVariantList& arguments) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(item.service, item.path, "org.kde.StatusNotifierItem", method);
  call.setArguments(arguments);
  return callAndWait(call).type() == QDBusMessage::ReplyMessage;
}

bool clickStatusNotifierMenuEntry(const StatusNotifierItemAddress& item, const QString& label) {
  // The item names its menu by an object path in its Menu property; a missing property gives an
  // empty path.
  const QString menu = statusNotifierItemProperty(item, "Menu").value<QDBusObjectPath>().path();
  if (menu.isEmpty()) return false;
  // The entries' ids are not announced in advance; a menu of a few entries uses small ones.
  QList<int> ids;
  // Asks for ids 0 to 99; an entry whose id lies beyond that is never found.
  for (int id = 0; id < 100; ++id) ids.append(id);
  QDBusMessage ask =
      QDBusMessage::createMethodCall(item.service, menu, kMenuInterface, "GetGroupProperties");
  // GetGroupProperties takes the ids and the property names wanted, and answers with an array of
  // (id, properties) structures that is read by hand below.
  ask.setArguments({QVariant::fromValue(ids), QStringList{"label"}});
  const QDBusMessage answer = callAndWait(ask);
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return false;
  const auto entries = answer.arguments().front().value<QDBusArgument>();
  std::optional<int> chosen;
  entries.beginArray();
  while (!entries.atEnd()) {
    int id = 0;
    QVariantMap properties;
    entries.beginStructure();
    entries >> id >> properties;
    entries.endStructure();
    // When several entries share the label, the last one read wins.
    if (properties.value("label").toString() == label) chosen = id;
  }
  entries.endArray();
  if (!chosen) return false;
  QDBusMessage click = QDBusMessage::createMethodCall(item.service, menu, kMenuInterface, "Event");
  // Event's arguments are the entry id, the event kind, a data variant and a timestamp, sent as
  // unsigned to match the interface's uint32.
  click.setArguments({*chosen, QString("clicked"), QVariant::fromValue(QDBusVariant(0)), 0U});
  return callAndWait(click).type() == QDBusMessage::ReplyMessage;
}

FakeDesktopServices::FakeDesktopServices()
    : watcher(*new FakeStatusNotifierWatcher), notifications(*new FakeNotificationServer) {
  watcher.moveToThread(&thread_);
  notifications.moveToThread(&thread_);
  // The objects move before the thread starts, so no event reaches them on the wrong thread.
  thread_.start();
  // Exporting creates helper objects, which must belong to the services' thread.
  QMetaObject::invokeMethod(
      &watcher,
      [this] {
        // The blocking call waits for this lambda, so running_ is settled before the constructor
        // returns; the notification server is not published when the watcher fails.
        running_ = publish(&watcher, kWatcherService, kWatcherPath) &&
                   publish(&notifications, kNotificationsService, kNotificationsPath);
      },
      Qt::BlockingQueuedConnection);
}

FakeDesktopServices::~FakeDesktopServices() {
  QMetaObject::invokeMethod(
      &watcher,
      [this] {
        withdraw(kWatcherService, kWatcherPath);
        withdraw(kNotificationsService, kNotificationsPath);
        // Deletion happens on the thread the objects belong to, before the thread is stopped
        // below.
        delete &watcher;
        delete &notifications;
      },
      Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

QStringList FakeStatusNotifierWatcher::registeredStatusNotifierItems() const {
  QStringList names;
  // Each name is service and path run together, e.g. ":1.42" and "/StatusNotifierItem" give
  // ":1.42/StatusNotifierItem".
  for (const StatusNotifierItemAddress& item : items()) names << item.service + item.path;
  return names;
}

QList<StatusNotifierItemAddress> FakeStatusNotifierWatcher::items() const {
  QMutexLocker lock(&mutex_);
  // Returns a copy taken under the lock, so callers on other threads can iterate it freely.
  return items_;
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& serviceOrPath,
                                                           const QDBusMessage& message) {
  // Items name either their bus name (at the standard path) or a path on their own connection.
  StatusNotifierItemAddress item =
      serviceOrPath.startsWith('/')
          ? StatusNotifierItemAddress{message.service(), serviceOrPath}
          : StatusNotifierItemAddress{serviceOrPath, "/StatusNotifierItem"};
  {
    QMutexLocker lock(&mutex_);
    // A repeated registration is appended again and not merged.
    items_.append(item);
  }
  // The signal is emitted after the lock is released.
  emit StatusNotifierItemRegistered(item.service + item.path);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString&) {
  emit StatusNotifierHostRegistered();
}

QList<FakeNotificationServer::Notification> FakeNotificationServer::notifications() const {
  QMutexLocker lock(&mutex_);
  return notifications_;
}

void FakeNotificationServer::click(uint id) {
  // Signals go out from the server's own thread, like every other message of it.
  QMetaObject::invokeMethod(this, [this, id] {
    emit ActionInvoked(id, "default");
    // Reason 2 is the notification spec's "dismissed by the user"; a click both invokes the
    // default action and closes the notification.
    emit NotificationClosed(id, 2);
  });
}

uint FakeNotificationServer::Notify(const QString&, uint, const QString&, const QString& summary,
                                    const QString& body, const QStringList&, const QVariantMap&,
                                    int) {
  QMutexLocker lock(&mutex_);
  // Ids count from 1 in arrival order; replacesId is ignored, so each call adds a new
  // notification.
  const uint id = static_cast<uint>(notifications_.size()) + 1;
  notifications_.append({id, summary, body});
  return id;
}

QStringList FakeNotificationServer::GetCapabilities() const { return {"actions", "body"}; }

// Reason 3 means closed by a CloseNotification call; nothing is removed from the record.
void FakeNotificationServer::CloseNotification(uint id) { emit NotificationClosed(id, 3); }

}  // namespace hushscribe::testing
