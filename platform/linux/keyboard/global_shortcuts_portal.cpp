/*
 * Binds the dictation combination as a desktop global shortcut over the session bus and turns the
 * portal's signals into key events. createPortalShortcut checks that the binding is a key
 * combination with a key code and that the portal reports the interface, then builds a
 * PortalShortcutSource. The source subscribes to the shortcut signals, asks for a session, binds
 * the shortcut once the session is answered, and delivers events only after binding succeeded.
 * Only one portal request is in flight at a time, held in pending_ and let go when its answer
 * arrives.
 */
#include "platform/linux/keyboard/global_shortcuts_portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <utility>

#include "engines/common/logging.h"
#include "platform/linux/keyboard/global_shortcuts_portal_request.h"
#include "platform/linux/keyboard/global_shortcuts_portal_shortcut.h"
#include "platform/linux/keyboard/global_shortcuts_portal_trigger.h"

namespace hushscribe {
namespace {

// Sent in BindShortcuts and matched both in its answer and in every Activated and Deactivated
// signal, so all three change together.
constexpr const char* kShortcutId = "dictation";
constexpr const char* kShortcutDescription = "Dictate (hold or press to toggle)";
// The constructor connects and the destructor disconnects from this one list, so the two stay
// paired.
constexpr const char* kShortcutSignals[] = {"Activated", "Deactivated"};
// Asking for the version may start the portal first.
constexpr int kVersionQueryTimeoutMs = 5000;

std::shared_ptr<spdlog::logger> hotkeyLog() { return logging::logger("Hotkey"); }

// The version of the global-shortcuts interface the session's portal offers; 0 for none.
uint globalShortcutsVersion(const QDBusConnection& bus) {
  // Reads the interface's "version" property through the standard Properties interface, blocking
  // for up to the timeout.
  QDBusMessage get = QDBusMessage::createMethodCall(portal::service, portal::path,
                                                    "org.freedesktop.DBus.Properties", "Get");
  get.setArguments({QString(portal::globalShortcuts), QString("version")});
  const QDBusMessage reply = bus.call(get, QDBus::Block, kVersionQueryTimeoutMs);
  // An error reply, a missing portal and an empty reply all count as version 0, which
  // createPortalShortcut takes as no portal.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
  // Get answers with the value wrapped in a variant, so it is unwrapped once before conversion.
  return reply.arguments().front().value<QDBusVariant>().variant().toUInt();
}

// The trigger the desktop settled on for our shortcut, as it describes it ("Ctrl+Alt+Space").
QString boundTrigger(const QVariantMap& results) {
  const QVariant shortcuts = results.value("shortcuts");
  // Only an array of (sa{sv}) structures is read; anything else gives an empty string, logged as
  // "no trigger yet".
  if (shortcuts.metaType() != QMetaType::fromType<QDBusArgument>() ||
      shortcuts.value<QDBusArgument>().currentSignature() != "a(sa{sv})") {
    return {};
  }
  // The first entry with our id decides; other entries are ignored.
  for (const PortalShortcut& shortcut : qdbus_cast<QList<PortalShortcut>>(shortcuts)) {
    if (shortcut.id == kShortcutId)
      return shortcut.properties.value("trigger_description").toString();
  }
  return {};
}

void logRefusal(const char* method, const PortalResponse& response) {
  // A set callError means the D-Bus call itself failed; otherwise the portal answered with a code
  // other than 0.
  if (!response.callError.isEmpty()) {
    hotkeyLog()->info("The global shortcuts portal failed {}: {}", method,
                      response.callError.toStdString());
  } else {
    hotkeyLog()->info("The global shortcuts portal answered {} with response {}{}", method,
                      response.code, response.code == 1 ? " (cancelled by the user)" : "");
  }
}

// The session with the portal that holds our one shortcut. It asks for the session, then binds
// the shortcut in it, each step answered later through a request; from then on the portal's
// Activated and Deactivated signals for that session and shortcut become key events.
class PortalShortcutSource final : public QObject, public KeyEventSource {
  Q_OBJECT

 public:
  // Key code and flags are fixed here and copied into every event, since the portal's signals
  // carry only the session and shortcut id.
  PortalShortcutSource(QDBusConnection bus, std::uint16_t keyCode, std::uint64_t modifierFlags,
                       KeyEventHandler handler)
      : bus_(std::move(bus)),
        keyCode_(keyCode),
        modifierFlags_(modifierFlags),
        handler_(std::move(handler)) {
    // Subscribed before the session exists so that no signal after binding is missed;
    // onShortcutSignal drops them until bound_.
    for (const char* name : kShortcutSignals) {
      bus_.connect(portal::service, portal::path, portal::globalShortcuts, name, this,
                   SLOT(onShortcutSignal(QDBusMessage)));
    }
    const QString sessionToken = newPortalHandleToken();
    // The path is predicted from the token so that a source destroyed before the portal answers
    // can still close its session.
    sessionPath_ = portalHandlePath(bus_, "session", sessionToken);
    // A child of this object, so it goes with the source; an unanswered request is closed by its
    // own destructor.
    pending_ = new PortalRequest(
        bus_, "CreateSession", {}, {{"session_handle_token", sessionToken}},
        [this](const PortalResponse& response) { onSessionCreated(response); }, this);
  }

  ~PortalShortcutSource() override {
    for (const char* name : kShortcutSignals) {
      bus_.disconnect(portal::service, portal::path, portal::globalShortcuts, name, this,
                      SLOT(onShortcutSignal(QDBusMessage)));
    }
    // Empty only after CreateSession was refused; otherwise the predicted or confirmed session is
    // closed.
    if (!sessionPath_.isEmpty()) {
      bus_.send(
          QDBusMessage::createMethodCall(portal::service, sessionPath_, portal::session, "Close"));
    }
  }

  std::string description() const override {
    std::string text = "desktop global shortcut";
    if (!trigger_.isEmpty()) text += " (" + trigger_.toStdString() + ")";
    return text;
  }

  // portalTrigger never offers a combination holding Fn.
  bool seesFnKey() const override { return false; }

 private slots:
  // Only the first two arguments are checked: the session path and the shortcut id.
  void onShortcutSignal(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (!bound_ || arguments.size() < 2 ||
        arguments[0].value<QDBusObjectPath>().path() != sessionPath_ ||
        arguments[1].toString() != kShortcutId) {
      return;
    }
    // Only Activated and Deactivated are connected, so anything but Activated is the release.
    const KeyEventType type =
        message.member() == "Activated" ? KeyEventType::keyDown : KeyEventType::keyUp;
    handler_(KeyEvent{type, keyCode_, modifierFlags_});
  }

 private:
  void onSessionCreated(const PortalResponse& response) {
    // Done first because pending_ is replaced by the next request below.
    settle();
    if (!response.succeeded()) {
      logRefusal("CreateSession", response);
      // Clearing the path keeps the destructor from closing a session that was never created.
      sessionPath_.clear();
      return;
    }
    // The portal documents the handle as a string; some send an object path.
    const QVariant handle = response.results.value("session_handle");
    const QString path = handle.canConvert<QDBusObjectPath>()
                             ? handle.value<QDBusObjectPath>().path()
                             : handle.toString();
    // An empty handle keeps the predicted path.
    if (!path.isEmpty()) sessionPath_ = path;

    QVariantMap properties{{"description", QString(kShortcutDescription)}};
    // Without a writable trigger (Fn, or a key with no keysym name) only the description goes out
    // and the desktop's dialog asks the user.
    if (const auto trigger = portalTrigger(keyCode_, modifierFlags_)) {
      properties.insert("preferred_trigger", QString::fromStdString(*trigger));
    }
    const QList<PortalShortcut> shortcuts{{kShortcutId, properties}};
    // The empty string is the parent-window argument; PortalRequest appends the options with its
    // handle token.
    pending_ = new PortalRequest(
        bus_, "BindShortcuts",
        {QVariant::fromValue(QDBusObjectPath(sessionPath_)), QVariant::fromValue(shortcuts),
         QString()},
        {}, [this](const PortalResponse& response) { onShortcutBound(response); }, this);
  }

  void onShortcutBound(const PortalResponse& response) {
    settle();
    // bound_ stays false, so every later signal is dropped and the source never delivers.
    if (!response.succeeded()) {
      logRefusal("BindShortcuts", response);
      return;
    }
    bound_ = true;
    // May be empty when the desktop has not assigned a combination yet.
    trigger_ = boundTrigger(response.results);
    hotkeyLog()->info("Dictation shortcut bound through the desktop portal ({})",
                      trigger_.isEmpty() ? "no trigger yet" : trigger_.toStdString());
  }

  // The answered request is let go once its answer has been handed over.
  void settle() {
    // Deferred because settle runs from inside the request's own answer; answered_ is already set,
    // so its destructor sends no Close.
    pending_->deleteLater();
    pending_ = nullptr;
  }

  QDBusConnection bus_;
  std::uint16_t keyCode_;
  std::uint64_t modifierFlags_;
  KeyEventHandler handler_;
  // Null between steps and once binding was answered.
  PortalRequest* pending_ = nullptr;
  // Predicted until the portal confirms it; empty once the portal refused a session.
  QString sessionPath_;
  // Set only by a successful BindShortcuts; gates onShortcutSignal.
  bool bound_ = false;
  QString trigger_;
};

}  // namespace

std::unique_ptr<KeyEventSource> createPortalShortcut(const HotkeyBinding& binding,
                                                     KeyEventHandler handler) {
  // Fn bindings have no key code here, and hold-only keys are no combination, so neither gets a
  // portal shortcut.
  if (binding.kind != HotkeyBinding::Kind::keyCombo || !binding.keyCode) return nullptr;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || globalShortcutsVersion(bus) == 0) {
    hotkeyLog()->debug("No global shortcuts portal on the session bus");
    return nullptr;
  }
  // Needed before the BindShortcuts argument or answer crosses the bus.
  registerPortalShortcutType();
  return std::make_unique<PortalShortcutSource>(bus, *binding.keyCode, binding.modifierFlagsRaw,
                                                std::move(handler));
}

}  // namespace hushscribe

#include "global_shortcuts_portal.moc"
