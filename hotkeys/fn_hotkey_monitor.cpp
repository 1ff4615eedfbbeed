#include "hotkeys/fn_hotkey_monitor.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engines/common/logging.h"

namespace hushscribe {
namespace {

constexpr std::uint16_t kFnKeyCode = 63;

// Watched in place of a selected Fn that no source can see, so that a first run without access to
// the input devices still has a working hotkey. The stored preference stays Fn.
HotkeyBinding fnFallbackBinding() {
  return {HotkeyBinding::Kind::keyCombo, std::uint16_t{49}, modifier::control | modifier::option,
          "Control + Option + Space"};
}

bool modifiersAgree(std::uint64_t eventFlags, std::uint64_t bindingFlags) {
  return ((eventFlags ^ bindingFlags) & hotkeyModifierMask) == 0;
}

}  // namespace

FnHotkeyMonitor::FnHotkeyMonitor(std::shared_ptr<KeyEventSources> sources)
    : sources_(std::move(sources)) {}

FnHotkeyMonitor::~FnHotkeyMonitor() { stopMonitoring(); }

void FnHotkeyMonitor::startMonitoring(const HotkeyBinding& binding, std::function<void()> onPress,
                                      std::function<void()> onRelease) {
  stopMonitoring();
  selectedHotkey_ = binding;
  onPress_ = std::move(onPress);
  onRelease_ = std::move(onRelease);
  installSources();
  for (const auto& line : currentWatch().explanation()) {
    logging::logger("HotkeyMonitor")->info("{}", line);
  }
}

void FnHotkeyMonitor::installSources() {
  auto handler = [this](const KeyEvent& event) { handle(event); };
  eventTap_ = sources_->createEventTap(handler);
  globalMonitor_ = sources_->addGlobalMonitor(handler);
  localMonitor_ = sources_->addLocalMonitor([this](const KeyEvent& event) {
    handle(event);
    return false;
  });

  const bool fnVisible = std::ranges::any_of(
      std::array{eventTap_.get(), globalMonitor_.get(), localMonitor_.get()},
      [](const KeyEventSource* source) { return source && source->seesFnKey(); });
  effectiveHotkey_ = selectedHotkey_.kind == HotkeyBinding::Kind::fn && !fnVisible
                         ? fnFallbackBinding()
                         : selectedHotkey_;
  if (effectiveHotkey_.kind == HotkeyBinding::Kind::keyCombo) {
    globalShortcut_ = sources_->bindGlobalShortcut(effectiveHotkey_, handler);
  }
}

void FnHotkeyMonitor::stopMonitoring() {
  localMonitor_.reset();
  globalMonitor_.reset();
  eventTap_.reset();
  globalShortcut_.reset();
}

HotkeyWatch FnHotkeyMonitor::currentWatch() const {
  HotkeyWatch watch;
  for (const auto* source : {&eventTap_, &globalMonitor_, &localMonitor_, &globalShortcut_}) {
    if (!*source) continue;
    watch.sources.push_back((*source)->description());
    watch.seesFnKey = watch.seesFnKey || (*source)->seesFnKey();
  }
  watch.effectiveBinding = effectiveHotkey_;
  watch.fnFallback = effectiveHotkey_ != selectedHotkey_;
  return watch;
}

void FnHotkeyMonitor::handle(const KeyEvent& event) {
  switch (event.type) {
    case KeyEventType::flagsChanged:
      handleFlagsChanged(event);
      return;
    case KeyEventType::keyDown:
      handleKeyDown(event);
      return;
    case KeyEventType::keyUp:
      handleKeyUp(event);
      return;
    case KeyEventType::other:
      return;
  }
}

void FnHotkeyMonitor::handleFlagsChanged(const KeyEvent& event) {
  if (effectiveHotkey_.kind != HotkeyBinding::Kind::fn) return;
  // Any other modifier changing while Fn is held releases: Fn + Shift is no longer the hotkey.
  setHotkeyDown(event.keyCode == kFnKeyCode && (event.modifierFlags & modifier::function) != 0);
}

void FnHotkeyMonitor::handleKeyDown(const KeyEvent& event) {
  if (effectiveHotkey_.kind != HotkeyBinding::Kind::keyCombo) return;
  // Auto-repeat sends further key-downs while the key is held: they find the hotkey down already.
  if (event.keyCode == effectiveHotkey_.keyCode &&
      modifiersAgree(event.modifierFlags, effectiveHotkey_.modifierFlagsRaw)) {
    setHotkeyDown(true);
  }
}

void FnHotkeyMonitor::handleKeyUp(const KeyEvent& event) {
  if (effectiveHotkey_.kind != HotkeyBinding::Kind::keyCombo) return;
  // The key's release ends the stroke whatever the modifiers say by then: people often let go of
  // the modifiers first. Released while not down, it changes nothing.
  if (event.keyCode == effectiveHotkey_.keyCode) setHotkeyDown(false);
}

void FnHotkeyMonitor::setHotkeyDown(bool down) {
  if (hotkeyIsDown_ == down) return;
  hotkeyIsDown_ = down;
  // A copy: the callback may start monitoring anew, which replaces the stored ones.
  const auto callback = down ? onPress_ : onRelease_;
  if (callback) callback();
}

}  // namespace hushscribe
