#pragma once

#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <vector>

#include "hotkeys/key_event_sources.h"
#include "platform/linux/keyboard/key_event_translator.h"

namespace hushscribe {

// Reads the byte stream of one evdev keyboard and reports its key events through a translator
// that several keyboards may share. It keeps which of its own keys are down, so that after the
// kernel dropped events, or when the keyboard goes away, nothing stays held that is not.
class EvdevKeyboardReader {
 public:
  // The keys the device holds down right now (EVIOCGKEY for a real device).
  using HeldKeysQuery = std::function<std::vector<std::uint16_t>()>;

  // Takes the keys held at this moment as down, without reporting them.
  EvdevKeyboardReader(KeyEventTranslator& translator, HeldKeysQuery heldKeysNow,
                      KeyEventHandler handler);

  // Whatever the device gave: bytes may end in the middle of an event, the rest comes next time.
  void consume(std::span<const std::byte> bytes);
  // Reports every key still down as released, for a keyboard that is gone.
  void releaseAll();

 private:
  void handle(const input_event& event);
  // After SYN_DROPPED: reports the difference between the keys believed down and the device's.
  void resynchronise();
  void reportAll(std::vector<std::uint16_t> linuxKeyCodes, KeyTransition transition);
  void report(std::uint16_t linuxKeyCode, KeyTransition transition);

  KeyEventTranslator& translator_;
  HeldKeysQuery heldKeysNow_;
  KeyEventHandler handler_;
  std::vector<std::byte> partialEvent_;
  std::set<std::uint16_t> keysDown_;
  bool droppingUntilReport_ = false;
};

}  // namespace hushscribe
