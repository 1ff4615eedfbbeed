#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hotkeys/hotkey_binding.h"
#include "hotkeys/key_event.h"

namespace hushscribe {

// An installed way of seeing key events. It delivers events on the main thread from its
// installation until it is destroyed; destroying it removes it, and no handler or filter of it runs
// afterwards. It may be destroyed from inside its own handler or filter (the hotkey recorder
// removes its monitor from the filter that captured the key): the call then returns normally, its
// result still counts, and nothing more is delivered.
class KeyEventSource {
 public:
  virtual ~KeyEventSource() = default;

  // What it watches, for the log and the settings window: "evdev keyboards (2)", "XInput2" …
  virtual std::string description() const = 0;
  // Whether the Fn key reaches it at all: most ways of watching a keyboard never see Fn.
  virtual bool seesFnKey() const = 0;
};

// Receives every key event of a source; the events are observed, never changed or held back.
using KeyEventHandler = std::function<void(const KeyEvent&)>;
// Receives the key events sent to this application's own windows; returning true swallows the
// event (the window never gets it), false lets it through unchanged.
using KeyEventFilter = std::function<bool(const KeyEvent&)>;

// The ways the platform offers to watch the keyboard. Each returns nothing when its kind of
// source cannot be installed here (no access to the input devices, no X display …); that is no
// error.
class KeyEventSources {
 public:
  virtual ~KeyEventSources() = default;

  // Every keyboard of the user's session, whichever window has the focus.
  virtual std::unique_ptr<KeyEventSource> createEventTap(KeyEventHandler handler) = 0;
  // Key events sent to other applications' windows.
  virtual std::unique_ptr<KeyEventSource> addGlobalMonitor(KeyEventHandler handler) = 0;
  // Key events sent to this application's windows.
  virtual std::unique_ptr<KeyEventSource> addLocalMonitor(KeyEventFilter filter) = 0;
  // The desktop's global-shortcuts service (on Wayland sessions that offer one), asked to report
  // the key combination `binding`: it delivers a key-down and a key-up of the binding's key and
  // modifiers when the desktop says the shortcut was pressed and released. Binding a new
  // combination may show the desktop's own confirmation dialog.
  virtual std::unique_ptr<KeyEventSource> bindGlobalShortcut(const HotkeyBinding& binding,
                                                             KeyEventHandler handler) = 0;
  // Brings this application's windows to the front and takes the keyboard focus away from any
  // of their input fields, so the next key press goes to the local monitor and nowhere else.
  virtual void activateApplication() = 0;
};

}  // namespace hushscribe
