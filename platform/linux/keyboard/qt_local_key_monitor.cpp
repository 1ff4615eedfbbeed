#include "platform/linux/keyboard/qt_local_key_monitor.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include "hotkeys/hotkey_binding.h"
#include "platform/linux/keyboard/key_event_translator.h"
#include "platform/linux/keyboard/key_event_worker.h"
#include "platform/linux/keyboard/qt_key_codes.h"

namespace hushscribe {
namespace {

constexpr std::uint64_t kHeldModifiers =
    modifier::shift | modifier::control | modifier::option | modifier::command;

std::uint64_t heldModifiersOf(Qt::KeyboardModifiers modifiers) {
  std::uint64_t flags = 0;
  if (modifiers.testFlag(Qt::ShiftModifier)) flags |= modifier::shift;
  if (modifiers.testFlag(Qt::ControlModifier)) flags |= modifier::control;
  if (modifiers.testFlag(Qt::AltModifier)) flags |= modifier::option;
  if (modifiers.testFlag(Qt::MetaModifier)) flags |= modifier::command;
  return flags;
}

class KeyFilterObject final : public KeyEventWorker {
 public:
  explicit KeyFilterObject(KeyEventFilter filter) : filter_(std::move(filter)) {
    QCoreApplication::instance()->installEventFilter(this);
  }

  void stop() override { QCoreApplication::instance()->removeEventFilter(this); }

 protected:
  // The window system hands each key to a window, which passes it on to its focus widget and that
  // widget's parents: looking only at the window's copy sees every key once, and swallowing it
  // there keeps it from every widget.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !watched->isWindowType()) {
      return false;
    }
    const auto& keyEvent = static_cast<const QKeyEvent&>(*event);
    // X sends a release before each repeated press; the key is still held.
    if (type == QEvent::KeyRelease && keyEvent.isAutoRepeat()) return false;
    const auto linuxKeyCode = linuxKeyCodeOf(keyEvent);
    if (!linuxKeyCode) return false;
    KeyTransition transition = KeyTransition::released;
    if (type == QEvent::KeyPress) {
      transition = keyEvent.isAutoRepeat() ? KeyTransition::repeated : KeyTransition::pressed;
    }
    auto translated = translator_.translate(*linuxKeyCode, transition);
    if (!translated) return false;
    // Modifiers pressed while another application had the focus never reached this filter; the
    // window system knows them.
    translated->modifierFlags =
        (translated->modifierFlags & ~kHeldModifiers) | heldModifiersOf(keyEvent.modifiers());
    return filter_(*translated);
  }

 private:
  KeyEventFilter filter_;
  KeyEventTranslator translator_;
};

}  // namespace

std::unique_ptr<KeyEventSource> createQtLocalKeyMonitor(KeyEventFilter filter) {
  if (QCoreApplication::instance() == nullptr) return nullptr;
  return std::make_unique<KeyEventWorkerSource>(new KeyFilterObject(std::move(filter)),
                                                "Qt key events");
}

}  // namespace hushscribe
