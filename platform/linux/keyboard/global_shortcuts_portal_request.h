#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

class QDBusPendingCallWatcher;

namespace hushscribe {

// The desktop portal's names on the session bus.
namespace portal {
inline constexpr const char* service = "org.freedesktop.portal.Desktop";
inline constexpr const char* path = "/org/freedesktop/portal/desktop";
inline constexpr const char* globalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* request = "org.freedesktop.portal.Request";
inline constexpr const char* session = "org.freedesktop.portal.Session";
}  // namespace portal

// A token no other request or session of this process has used, for a handle path.
QString newPortalHandleToken();

// The path the portal gives the request or session ("request", "session") this connection
// created with `token`.
QString portalHandlePath(const QDBusConnection& bus, const QString& kind, const QString& token);

// How the portal answered a request: its response code (0 done, 1 cancelled by the user, 2 ended
// otherwise) and results, or the error with which the call itself failed.
struct PortalResponse {
  uint code = 2;
  QVariantMap results;
  QString callError;

  bool succeeded() const { return code == 0 && callError.isEmpty(); }
};

// One call to the portal that answers later, through the Response signal of a request object
// (the user may first have to confirm something in a dialog of the desktop's). Nothing waits:
// the answer is handed over from the event loop, once.
class PortalRequest : public QObject {
  Q_OBJECT

 public:
  using ResponseHandler = std::function<void(const PortalResponse&)>;

  // Calls `method` of the global-shortcuts interface with `arguments` followed by `options`,
  // to which it adds the request's handle token.
  PortalRequest(QDBusConnection bus, const QString& method, QVariantList arguments,
                QVariantMap options, ResponseHandler onResponse, QObject* parent);
  // A request still awaiting its answer is closed: the portal drops its dialog.
  ~PortalRequest() override;

 private slots:
  void onResponse(uint code, const QVariantMap& results);

 private:
  void onCallFinished(QDBusPendingCallWatcher* call);
  void watch(const QString& requestPath);
  void unwatch();
  void finish(const PortalResponse& response);

  QDBusConnection bus_;
  QString requestPath_;
  ResponseHandler onResponse_;
  bool answered_ = false;
};

}  // namespace hushscribe
