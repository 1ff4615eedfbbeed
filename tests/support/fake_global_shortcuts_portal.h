#pragma once

#include <QDBusConnection>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

namespace hushscribe::testing {

// A shortcut a client asked the portal to bind, with the session it asked in.
struct RequestedShortcut {
  QString session;
  QString id;
  QVariantMap properties;
};

// How the stand-in portal answers its clients' requests.
struct PortalAnswers {
  // Whether the desktop object offers the global-shortcuts interface at all.
  bool offersGlobalShortcuts = true;
  uint createSession = 0;  // the response code: 0 done, 1 cancelled by the user, 2 failed
  uint bindShortcuts = 0;
  // BindShortcuts waits for the user to confirm in the desktop's dialog: confirmBinding().
  bool bindWaitsForUser = false;
  // The trigger the desktop reports back for every bound shortcut.
  QString triggerDescription;
};

class FakeGlobalShortcutsPortalObject;

// The desktop portal (org.freedesktop.portal.Desktop) as a Wayland session offers global
// shortcuts, on the session bus, from a connection and a thread of its own: clients may ask it
// synchronously. It records what its clients ask for and sends the desktop's signals when told.
// Thread-safe.
class FakeGlobalShortcutsPortal {
 public:
  explicit FakeGlobalShortcutsPortal(PortalAnswers answers = {});
  ~FakeGlobalShortcutsPortal();
  FakeGlobalShortcutsPortal(const FakeGlobalShortcutsPortal&) = delete;
  FakeGlobalShortcutsPortal& operator=(const FakeGlobalShortcutsPortal&) = delete;

  // Whether the portal's name could be taken on the session bus.
  bool isRunning() const { return running_; }
  // Applies to the requests that come from now on.
  void setAnswers(const PortalAnswers& answers);

  // The session handle of every CreateSession, granted or not, in order.
  QStringList sessions() const;
  // Every shortcut of every BindShortcuts, bound or not, in order.
  QList<RequestedShortcut> requestedShortcuts() const;
  // The request and session handles clients closed, in order.
  QStringList closedHandles() const;

  // The user confirms the dialog of the BindShortcuts that waits for it, if one does.
  void confirmBinding();
  // The desktop says the shortcut `id` of `session` was pressed or released.
  void activate(const QString& session, const QString& id);
  void deactivate(const QString& session, const QString& id);

 private:
  void sendShortcutSignal(const char* name, const QString& session, const QString& id);

  QThread thread_;
  QString connectionName_;
  FakeGlobalShortcutsPortalObject* object_ = nullptr;
  bool running_ = false;
};

}  // namespace hushscribe::testing
