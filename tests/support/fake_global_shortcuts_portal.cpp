/*
 * Runs a fake desktop portal that answers the GlobalShortcuts calls a client makes, and lets a
 * test steer and inspect it. FakeGlobalShortcutsPortal opens its own named session-bus connection
 * and moves a virtual object onto a private thread. There it registers the object at the portal's
 * path and at every path below it. The object answers CreateSession and BindShortcuts with request
 * handles and Response signals, records sessions, requested shortcuts and closed handles, and can
 * hold a binding until the test confirms it. Test-side accessors and setters take the object's
 * mutex, the same one the portal thread holds while it changes that state.
 */
#include "tests/support/fake_global_shortcuts_portal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutexLocker>
#include <atomic>
#include <optional>
#include <utility>

#include "platform/linux/keyboard/global_shortcuts_portal_shortcut.h"

namespace hushscribe::testing {
namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

// Where the portal keeps a request or session of `sender` that asked with `token`.
QString handlePath(const QString& sender, const char* kind, const QString& token) {
  // Drops the leading ':' of the unique name and turns dots into underscores, e.g. sender ":1.42",
  // kind "request" and token "t1" give "/org/freedesktop/portal/desktop/request/1_42/t1".
  return QString("%1/%2/%3/%4").arg(kPath, kind, QString(sender).mid(1).replace('.', '_'), token);
}

}  // namespace

// The portal's objects: the desktop object at kPath and, below it, the request and session
// objects it hands out. Lives on the portal's thread; its state is shared with the test's.
class FakeGlobalShortcutsPortalObject : public QDBusVirtualObject {
 public:
  FakeGlobalShortcutsPortalObject(QDBusConnection connection, PortalAnswers answers)
      : connection(std::move(connection)), answers(std::move(answers)) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    const QString interface = message.interface();
    const QString member = message.member();
    // Close is matched before the path test because requests and sessions live at paths below
    // kPath, which the SubPath registration routes here; any such path is recorded and
    // acknowledged.
    if (member == "Close" && (interface == "org.freedesktop.portal.Request" ||
                              interface == "org.freedesktop.portal.Session")) {
      QMutexLocker lock(&mutex);
      closedHandles.append(message.path());
      connection.send(message.createReply());
    } else if (message.path() != kPath) {
      // Returning false leaves the message unhandled by this object.
      return false;
    } else if (interface == "org.freedesktop.DBus.Properties" && member == "Get") {
      getProperty(message);
    } else if (interface == kInterface && member == "CreateSession") {
      createSession(message);
    } else if (interface == kInterface && member == "BindShortcuts") {
      bindShortcuts(message);
    } else {
      return false;
    }
    return true;
  }

  // Sends a request's Response signal; a refused request carries no results.
  void respond(const QString& request, uint code, const QVariantMap& results) {
    QDBusMessage response =
        QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
    // Code 0 is success; any other code sends an empty result map.
    response << code << (code == 0 ? results : QVariantMap{});
    connection.send(response);
  }

  // A copy of the portal's own connection, through which all replies and signals go out.
  const QDBusConnection connection;
  // Guards every field below; both the portal thread and the test thread take it.
  mutable QMutex mutex;
  PortalAnswers answers;
  QStringList sessions;
  QList<RequestedShortcut> requestedShortcuts;
  QStringList closedHandles;
  // The BindShortcuts request that waits for the user, and the results it will answer with.
  std::optional<std::pair<QString, QVariantMap>> heldBinding;

 private:
  void getProperty(const QDBusMessage& message) {
    bool offered = false;
    {
      QMutexLocker lock(&mutex);
      offered = answers.offersGlobalShortcuts;
    }
    // Only the version property of the GlobalShortcuts interface exists, and only while the
    // answers offer the interface; it reads as unsigned 1.
    if (offered && message.arguments() == QVariantList{QString(kInterface), QString("version")}) {
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(1U))));
    } else {
      connection.send(message.createErrorReply(QDBusError::InvalidArgs, "No such property"));
    }
  }

  // Asked for its tokens, as the portal documents; without them there is no path to answer on.
  bool refuseWithoutTokens(const QDBusMessage& message, const QVariantMap& options,
                           const QStringList& tokens) {
    // The first missing or empty token is refused with an error reply, and no handle is made.
    for (const QString& token : tokens) {
      if (options.value(token).toString().isEmpty()) {
        connection.send(message.createErrorReply(QDBusError::InvalidArgs, "No " + token));
        return true;
      }
    }
    return false;
  }

  void createSession(const QDBusMessage& message) {
    const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
    // Only a single options map is accepted, and both tokens are needed to name the request and
    // session paths.
    if (message.signature() != "a{sv}" ||
        refuseWithoutTokens(message, options, {"handle_token", "session_handle_token"})) {
      return;
    }
    const QString request =
        handlePath(message.service(), "request", options["handle_token"].toString());
    const QString session =
        handlePath(message.service(), "session", options["session_handle_token"].toString());
    // The lock stays held while sending, so the state the test reads changes together with what
    // goes out.
    QMutexLocker lock(&mutex);
    // The answer goes out before the call returns, as a quick portal's may: a client that
    // listens for it only once the call returned never hears it.
    respond(request, answers.createSession, {{"session_handle", session}});
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    // The session is recorded even when the configured answer refused it.
    sessions.append(session);
  }

  void bindShortcuts(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // The arguments are session handle, shortcuts, parent window and options, so the options map
    // is the fourth.
    const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(3));
    if (message.signature() != "oa(sa{sv})sa{sv}" ||
        refuseWithoutTokens(message, options, {"handle_token"})) {
      return;
    }
    const QString session = arguments[0].value<QDBusObjectPath>().path();
    const auto shortcuts = qdbus_cast<QList<PortalShortcut>>(arguments[1]);
    const QString request =
        handlePath(message.service(), "request", options["handle_token"].toString());
    // Here the handle is returned before any Response, unlike in CreateSession.
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));

    QMutexLocker lock(&mutex);
    QList<PortalShortcut> bound;
    for (const PortalShortcut& shortcut : shortcuts) {
      requestedShortcuts.append({session, shortcut.id, shortcut.properties});
      // Each shortcut is recorded under its session and bound with the trigger description
      // currently in the answers.
      bound.append({shortcut.id, {{"trigger_description", answers.triggerDescription}}});
    }
    const QVariantMap results{{"shortcuts", QVariant::fromValue(bound)}};
    // A held binding waits for confirmBinding; a second bind replaces one that is still held.
    if (answers.bindWaitsForUser) {
      heldBinding.emplace(request, results);
    } else {
      respond(request, answers.bindShortcuts, results);
    }
  }
};

FakeGlobalShortcutsPortal::FakeGlobalShortcutsPortal(PortalAnswers answers) {
  // A process-wide counter gives each portal its own connection name, so each opens a fresh
  // connection with its own unique bus name and shares no existing named connection.
  static std::atomic<int> instances{0};
  connectionName_ = QString("fake global shortcuts portal %1").arg(++instances);
  registerPortalShortcutType();
  QDBusConnection connection =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
  // The object keeps a copy of the connection; object_ is deleted on the portal's thread in the
  // destructor.
  object_ = new FakeGlobalShortcutsPortalObject(connection, std::move(answers));
  object_->moveToThread(&thread_);
  thread_.start();
  // Exporting creates helper objects, which must belong to the portal's thread.
  QMetaObject::invokeMethod(
      object_,
      [this, connection]() mutable {
        // SubPath makes the object answer for every path under kPath as well. The constructor
        // waits for this lambda, so running_ is set before it returns.
        running_ = connection.isConnected() &&
                   connection.registerVirtualObject(kPath, object_, QDBusConnection::SubPath) &&
                   connection.registerService(kService);
      },
      Qt::BlockingQueuedConnection);
}

FakeGlobalShortcutsPortal::~FakeGlobalShortcutsPortal() {
  QMetaObject::invokeMethod(
      object_,
      [this] {
        QDBusConnection connection = object_->connection;
        connection.unregisterService(kService);
        connection.unregisterObject(kPath);
        // Deleted on the portal's thread, before that thread stops.
        delete object_;
      },
      Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
  // The named connection is closed only after the thread that used it has ended.
  QDBusConnection::disconnectFromBus(connectionName_);
}

void FakeGlobalShortcutsPortal::setAnswers(const PortalAnswers& answers) {
  // Later calls read these answers, including the code sent when a held binding is confirmed
  // afterwards.
  QMutexLocker lock(&object_->mutex);
  object_->answers = answers;
}

QStringList FakeGlobalShortcutsPortal::sessions() const {
  QMutexLocker lock(&object_->mutex);
  return object_->sessions;
}

QList<RequestedShortcut> FakeGlobalShortcutsPortal::requestedShortcuts() const {
  QMutexLocker lock(&object_->mutex);
  return object_->requestedShortcuts;
}

QStringList FakeGlobalShortcutsPortal::closedHandles() const {
  QMutexLocker lock(&object_->mutex);
  return object_->closedHandles;
}

void FakeGlobalShortcutsPortal::confirmBinding() {
  QMutexLocker lock(&object_->mutex);
  if (!object_->heldBinding) return;
  // exchange empties the slot, so a second confirm without a new held binding does nothing; the
  // response code comes from the answers at confirm time.
  const auto [request, results] = *std::exchange(object_->heldBinding, std::nullopt);
  object_->respond(request, object_->answers.bindShortcuts, results);
}

void FakeGlobalShortcutsPortal::activate(const QString& session, const QString& id) {
  sendShortcutSignal("Activated", session, id);
}

void FakeGlobalShortcutsPortal::deactivate(const QString& session, const QString& id) {
  sendShortcutSignal("Deactivated", session, id);
}

void FakeGlobalShortcutsPortal::sendShortcutSignal(const char* name, const QString& session,
                                                   const QString& id) {
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
  // The signal carries the session handle, the shortcut id, a timestamp of 0 and an empty options
  // map; it is sent from the caller's thread on the portal's connection.
  signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong{0} << QVariantMap{};
  object_->connection.send(signal);
}

}  // namespace hushscribe::testing
