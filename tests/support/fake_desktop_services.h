#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QVariantMap>

namespace hushscribe::testing {

// A tray item as its StatusNotifierItem host knows it: bus name and object path.
struct StatusNotifierItemAddress {
  QString service;
  QString path;
};

// Reads a property of a StatusNotifierItem over the session bus. The call is asynchronous and the
// event loop runs while it waits, so the item may live in this very process.
QVariant statusNotifierItemProperty(const StatusNotifierItemAddress& item, const QString& name);
// Calls a method of a StatusNotifierItem the way a host does on a click.
bool callStatusNotifierItem(const StatusNotifierItemAddress& item, const QString& method,
                            const QVariantList& arguments);
// Clicks the entry labelled `label` of the item's menu (the item's "Menu" on the session bus), the
// way a host does when the user picks it; false when the menu has no such entry.
bool clickStatusNotifierMenuEntry(const StatusNotifierItemAddress& item, const QString& label);

// The desktop's tray as the StatusNotifierItem protocol sees it: it says that a host is present and
// records every item that registers. Thread-safe.
class FakeStatusNotifierWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)

 public:
  bool isStatusNotifierHostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList registeredStatusNotifierItems() const;
  QList<StatusNotifierItemAddress> items() const;

 public slots:
  void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message);
  void RegisterStatusNotifierHost(const QString& service);

 signals:
  void StatusNotifierItemRegistered(const QString& item);
  void StatusNotifierHostRegistered();

 private:
  mutable QMutex mutex_;
  QList<StatusNotifierItemAddress> items_;
};

// The desktop's notification server: records each notification and can click one. Thread-safe.
class FakeNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Notification {
    uint id;
    QString summary;
    QString body;
  };

  QList<Notification> notifications() const;
  // Acts as if the user clicked the notification.
  void click(uint id);

 public slots:
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int timeout);
  QStringList GetCapabilities() const;
  void CloseNotification(uint id);

 signals:
  void ActionInvoked(uint id, const QString& actionKey);
  void NotificationClosed(uint id, uint reason);

 private:
  mutable QMutex mutex_;
  QList<Notification> notifications_;
};

// The tray and notification services of a desktop session on the session bus, run on a thread of
// their own: the tray code of this very process calls them synchronously at times.
class FakeDesktopServices {
 public:
  FakeDesktopServices();
  ~FakeDesktopServices();

  // Whether the service names could be taken on the session bus.
  bool isRunning() const { return running_; }

  // Both live on the services' thread and end there.
  FakeStatusNotifierWatcher& watcher;
  FakeNotificationServer& notifications;

 private:
  QThread thread_;
  bool running_ = false;
};

}  // namespace hushscribe::testing
