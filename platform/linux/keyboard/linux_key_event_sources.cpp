/*
 * Gives the Linux desktop's KeyEventSources by passing each request to its factory: evdev for the
 * event tap, XInput2 for the global monitor, Qt's event filter for the local monitor and the
 * desktop portal for shortcuts. Every result goes through logged, which records which kind came up
 * and returns the pointer unchanged, so a null result still reaches the caller.
 * activateApplication brings one of our windows forward and leaves no widget holding keyboard
 * focus.
 */
#include "platform/linux/keyboard/linux_key_event_sources.h"

#include <QApplication>
#include <QWidget>

#include "engines/common/logging.h"
#include "platform/linux/keyboard/evdev_event_tap.h"
#include "platform/linux/keyboard/global_shortcuts_portal.h"
#include "platform/linux/keyboard/qt_local_key_monitor.h"
#include "platform/linux/keyboard/xinput_global_monitor.h"

namespace hushscribe {
namespace {

// The monitor logs what it watches; which kind of source came up or not is detail.
std::unique_ptr<KeyEventSource> logged(const char* kind, std::unique_ptr<KeyEventSource> source) {
  // A null source is logged as "unavailable"; either way the same pointer is returned.
  logging::logger("Hotkey")->debug("{}: {}", kind,
                                   source ? source->description() : std::string("unavailable"));
  return source;
}

// A window that the window manager may activate: not the status panel, which never takes focus.
bool canBeActivated(const QWidget* window) {
  // A window must pass all three tests: a hidden window, or one flagged never to take focus or to
  // show without activating, is skipped.
  return window->isVisible() && !window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) &&
         !window->testAttribute(Qt::WA_ShowWithoutActivating);
}

// The active window wins; otherwise the first top-level widget in Qt's list that passes
// canBeActivated; null when there is none, for instance when only the tray is shown.
QWidget* windowToActivate() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (canBeActivated(window)) return window;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<KeyEventSource> LinuxKeyEventSources::createEventTap(KeyEventHandler handler) {
  return logged("Event tap", createEvdevEventTap(std::move(handler)));
}

std::unique_ptr<KeyEventSource> LinuxKeyEventSources::addGlobalMonitor(KeyEventHandler handler) {
  return logged("Global key monitor", createXInputGlobalMonitor(std::move(handler)));
}

std::unique_ptr<KeyEventSource> LinuxKeyEventSources::addLocalMonitor(KeyEventFilter filter) {
  return logged("Local key monitor", createQtLocalKeyMonitor(std::move(filter)));
}

std::unique_ptr<KeyEventSource> LinuxKeyEventSources::bindGlobalShortcut(
    const HotkeyBinding& binding, KeyEventHandler handler) {
  return logged("Global shortcut", createPortalShortcut(binding, std::move(handler)));
}

void LinuxKeyEventSources::activateApplication() {
  if (QWidget* window = windowToActivate()) {
    window->raise();
    window->activateWindow();
    // Clears the focus widget of the chosen window so that no field of it keeps the keyboard once
    // it is active.
    if (QWidget* field = window->focusWidget()) field->clearFocus();
  }
  // Clears focus again at the application level, which also covers the case where no window was
  // found.
  if (QWidget* field = QApplication::focusWidget()) field->clearFocus();
}

}  // namespace hushscribe
