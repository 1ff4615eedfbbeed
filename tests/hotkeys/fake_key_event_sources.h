#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hotkeys/key_event_sources.h"

namespace hushscribe::testing {

enum class SourceKind { eventTap, globalMonitor, localMonitor, globalShortcut };

inline std::string sourceKindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::eventTap:
      return "tap";
    case SourceKind::globalMonitor:
      return "global";
    case SourceKind::localMonitor:
      return "local";
    case SourceKind::globalShortcut:
      return "shortcut";
  }
  return "?";
}

// A pretend desktop's key event sources: each kind can be offered or refused and see Fn or not;
// installs and removals are journalled ("+tap", "-local" …), and a test delivers key events to the
// sources that are installed. Like a real source, one may be destroyed during its own delivery.
class FakeKeyEventSources final : public KeyEventSources {
 public:
  struct Offer {
    bool available = true;
    bool seesFnKey = false;
    std::string description;
  };

  std::map<SourceKind, Offer> offers{
      {SourceKind::eventTap, {true, true, "evdev keyboards (2)"}},
      {SourceKind::globalMonitor, {true, false, "XInput2"}},
      {SourceKind::localMonitor, {true, false, "this application's windows"}},
      {SourceKind::globalShortcut, {true, false, "desktop shortcut"}},
  };
  std::vector<std::string> journal;
  std::vector<HotkeyBinding> shortcutBindings;
  int activations = 0;

  std::unique_ptr<KeyEventSource> createEventTap(KeyEventHandler handler) override {
    return install(SourceKind::eventTap, observer(std::move(handler)));
  }
  std::unique_ptr<KeyEventSource> addGlobalMonitor(KeyEventHandler handler) override {
    return install(SourceKind::globalMonitor, observer(std::move(handler)));
  }
  std::unique_ptr<KeyEventSource> addLocalMonitor(KeyEventFilter filter) override {
    return install(SourceKind::localMonitor, std::move(filter));
  }
  std::unique_ptr<KeyEventSource> bindGlobalShortcut(const HotkeyBinding& binding,
                                                     KeyEventHandler handler) override {
    shortcutBindings.push_back(binding);
    return install(SourceKind::globalShortcut, observer(std::move(handler)));
  }
  void activateApplication() override { ++activations; }

  // Delivers the event to each installed source of the kind, oldest first; returns whether one of
  // them swallowed it.
  bool deliver(SourceKind kind, const KeyEvent& event) {
    bool swallowed = false;
    const auto installedNow = live_;
    for (const auto& [id, installed] : installedNow) {
      // A source removed by an earlier delivery of this event gets nothing more.
      if (installed.kind == kind && live_.contains(id)) {
        swallowed = (*installed.filter)(event) || swallowed;
      }
    }
    return swallowed;
  }

  // The same key seen by every keyboard-watching source at once, as on a real desktop.
  void deliverEverywhere(const KeyEvent& event) {
    for (const auto kind :
         {SourceKind::eventTap, SourceKind::globalMonitor, SourceKind::localMonitor}) {
      deliver(kind, event);
    }
  }

  int live(SourceKind kind) const {
    return static_cast<int>(std::count_if(live_.begin(), live_.end(), [kind](const auto& entry) {
      return entry.second.kind == kind;
    }));
  }

 private:
  struct Installed {
    SourceKind kind;
    // Shared so that a delivery keeps the filter alive while the source is destroyed from inside.
    std::shared_ptr<KeyEventFilter> filter;
  };

  class Source final : public KeyEventSource {
   public:
    Source(FakeKeyEventSources& owner, std::uint64_t id, Offer offer)
        : owner_(owner), id_(id), offer_(std::move(offer)) {}
    ~Source() override { owner_.remove(id_); }
    std::string description() const override { return offer_.description; }
    bool seesFnKey() const override { return offer_.seesFnKey; }

   private:
    FakeKeyEventSources& owner_;
    std::uint64_t id_;
    Offer offer_;
  };

  static KeyEventFilter observer(KeyEventHandler handler) {
    return [handler = std::move(handler)](const KeyEvent& event) {
      handler(event);
      return false;
    };
  }

  static std::string journalEntry(char sign, SourceKind kind) {
    std::string entry(1, sign);
    entry += sourceKindName(kind);
    return entry;
  }

  std::unique_ptr<KeyEventSource> install(SourceKind kind, KeyEventFilter filter) {
    const Offer& offer = offers.at(kind);
    if (!offer.available) return nullptr;
    const std::uint64_t id = ++lastId_;
    live_.emplace(id, Installed{kind, std::make_shared<KeyEventFilter>(std::move(filter))});
    journal.push_back(journalEntry('+', kind));
    return std::make_unique<Source>(*this, id, offer);
  }

  void remove(std::uint64_t id) {
    journal.push_back(journalEntry('-', live_.at(id).kind));
    live_.erase(id);
  }

  std::map<std::uint64_t, Installed> live_;
  std::uint64_t lastId_ = 0;
};

}  // namespace hushscribe::testing
