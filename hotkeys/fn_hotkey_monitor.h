#pragma once

#include <functional>
#include <memory>

#include "hotkeys/hotkey_binding.h"
#include "hotkeys/hotkey_monitor.h"
#include "hotkeys/key_event.h"
#include "hotkeys/key_event_sources.h"

namespace hushscribe {

// The global hotkey monitor: watches the keyboard through every source the platform offers at
// once (event tap, global monitor, local monitor and, for a key combination, the desktop's
// global-shortcuts service) and turns what they see into one press and one release per hotkey
// stroke. Several sources usually see the same key, so a transition counts only when it changes
// the one down state. It observes only: no event is swallowed, held back or changed. Main thread
// only.
class FnHotkeyMonitor final : public HotkeyMonitor {
 public:
  explicit FnHotkeyMonitor(std::shared_ptr<KeyEventSources> sources);
  ~FnHotkeyMonitor() override;
  FnHotkeyMonitor(const FnHotkeyMonitor&) = delete;
  FnHotkeyMonitor& operator=(const FnHotkeyMonitor&) = delete;

  // Keeps the down state: a hotkey held while the binding changes stays down until the new
  // binding's release.
  void startMonitoring(const HotkeyBinding& binding, std::function<void()> onPress,
                       std::function<void()> onRelease) override;
  // Removes every source; the binding, the callbacks and the down state stay.
  void stopMonitoring();
  HotkeyWatch currentWatch() const override;

  const HotkeyBinding& selectedHotkey() const { return selectedHotkey_; }
  bool hotkeyIsDown() const { return hotkeyIsDown_; }

 private:
  void installSources();
  void handle(const KeyEvent& event);
  void handleFlagsChanged(const KeyEvent& event);
  void handleKeyDown(const KeyEvent& event);
  void handleKeyUp(const KeyEvent& event);
  void setHotkeyDown(bool down);

  std::shared_ptr<KeyEventSources> sources_;
  HotkeyBinding selectedHotkey_ = HotkeyBinding::defaultBinding();
  // What the handlers match: the selected binding, or the fallback combination while the selected
  // Fn cannot be seen.
  HotkeyBinding effectiveHotkey_ = HotkeyBinding::defaultBinding();
  bool hotkeyIsDown_ = false;
  std::function<void()> onPress_;
  std::function<void()> onRelease_;
  // Each handler captures this monitor; a source's destruction ends its deliveries, and every
  // source is destroyed before the monitor is, so no handler runs on a monitor that is gone.
  std::unique_ptr<KeyEventSource> eventTap_;
  std::unique_ptr<KeyEventSource> globalMonitor_;
  std::unique_ptr<KeyEventSource> localMonitor_;
  std::unique_ptr<KeyEventSource> globalShortcut_;
};

}  // namespace hushscribe
