#include "platform/linux/keyboard/global_shortcuts_portal_request.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <atomic>
#include <utility>

namespace hushscribe {

QString newPortalHandleToken() {
  static std::atomic<unsigned> issued{0};
  return QString("hushscribe%1").arg(++issued);
}

QString portalHandlePath(const QDBusConnection& bus, const QString& kind, const QString& token) {
  // The portal names the caller by its unique bus name, ":1.42" becoming "1_42".
  const QString sender = bus.baseService().mid(1).replace('.', '_');
  return QString("%1/%2/%3/%4").arg(portal::path, kind, sender, token);
}

PortalRequest::PortalRequest(QDBusConnection bus, const QString& method, QVariantList arguments,
                             QVariantMap options, ResponseHandler onResponse, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), onResponse_(std::move(onResponse)) {
  const QString token = newPortalHandleToken();
  options.insert("handle_token", token);
  // The answer may come before the call returns, so the request is watched before it is made.
  watch(portalHandlePath(bus_, "request", token));
  QDBusMessage call = QDBusMessage::createMethodCall(portal::service, portal::path,
                                                     portal::globalShortcuts, method);
  arguments.append(options);
  call.setArguments(arguments);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, &PortalRequest::onCallFinished);
}

PortalRequest::~PortalRequest() {
  unwatch();
  if (!answered_) {
    bus_.send(
        QDBusMessage::createMethodCall(portal::service, requestPath_, portal::request, "Close"));
  }
}

void PortalRequest::onCallFinished(QDBusPendingCallWatcher* call) {
  call->deleteLater();
  if (answered_) return;
  const QDBusPendingReply<QDBusObjectPath> reply = *call;
  if (reply.isError()) {
    finish({.code = 2, .results = {}, .callError = reply.error().message()});
    return;
  }
  // Portals from before handle tokens answer on a request path of their own choosing.
  if (reply.value().path() != requestPath_) watch(reply.value().path());
}

void PortalRequest::onResponse(uint code, const QVariantMap& results) {
  if (!answered_) finish({.code = code, .results = results, .callError = {}});
}

void PortalRequest::watch(const QString& requestPath) {
  unwatch();
  requestPath_ = requestPath;
  bus_.connect(portal::service, requestPath_, portal::request, "Response", this,
               SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::unwatch() {
  bus_.disconnect(portal::service, requestPath_, portal::request, "Response", this,
                  SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::finish(const PortalResponse& response) {
  answered_ = true;
  unwatch();
  // The handler may let go of this request; nothing of it is touched afterwards.
  const ResponseHandler onResponse = std::move(onResponse_);
  onResponse(response);
}

}  // namespace hushscribe
