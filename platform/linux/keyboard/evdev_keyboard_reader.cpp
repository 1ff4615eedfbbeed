#include "platform/linux/keyboard/evdev_keyboard_reader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>

#include "platform/linux/keyboard/linux_key_codes.h"

namespace hushscribe {

EvdevKeyboardReader::EvdevKeyboardReader(KeyEventTranslator& translator, HeldKeysQuery heldKeysNow,
                                         KeyEventHandler handler)
    : translator_(translator), heldKeysNow_(std::move(heldKeysNow)), handler_(std::move(handler)) {
  const auto held = heldKeysNow_();
  keysDown_.insert(held.begin(), held.end());
  translator_.assumeHeld(held);
}

void EvdevKeyboardReader::consume(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const auto taken = std::min(bytes.size(), sizeof(input_event) - partialEvent_.size());
    partialEvent_.insert(partialEvent_.end(), bytes.begin(), bytes.begin() + taken);
    bytes = bytes.subspan(taken);
    if (partialEvent_.size() < sizeof(input_event)) return;
    input_event event{};
    std::memcpy(&event, partialEvent_.data(), sizeof event);
    partialEvent_.clear();
    handle(event);
  }
}

void EvdevKeyboardReader::releaseAll() {
  const auto wereDown = std::exchange(keysDown_, {});
  reportAll({wereDown.begin(), wereDown.end()}, KeyTransition::released);
}

void EvdevKeyboardReader::handle(const input_event& event) {
  if (event.type == EV_SYN) {
    if (event.code == SYN_DROPPED) {
      droppingUntilReport_ = true;
    } else if (event.code == SYN_REPORT && std::exchange(droppingUntilReport_, false)) {
      resynchronise();
    }
    return;
  }
  // What comes between a drop and the next report is an incomplete frame: the kernel's advice
  // is to ignore it and ask the device instead.
  if (event.type != EV_KEY || droppingUntilReport_ || event.value < 0 || event.value > 2) return;

  // Judged against the keys this keyboard holds, so a stray release cannot take a modifier away
  // from another keyboard that holds the same key, nor a stray press count it twice.
  if (event.value == 0) {
    if (keysDown_.erase(event.code) == 1) report(event.code, KeyTransition::released);
  } else {
    const bool newlyDown = keysDown_.insert(event.code).second;
    report(event.code, newlyDown ? KeyTransition::pressed : KeyTransition::repeated);
  }
}

void EvdevKeyboardReader::resynchronise() {
  const auto held = heldKeysNow_();
  const std::set<std::uint16_t> downNow(held.begin(), held.end());
  std::vector<std::uint16_t> released;
  std::vector<std::uint16_t> pressed;
  std::ranges::set_difference(keysDown_, downNow, std::back_inserter(released));
  std::ranges::set_difference(downNow, keysDown_, std::back_inserter(pressed));
  keysDown_ = downNow;
  reportAll(std::move(released), KeyTransition::released);
  reportAll(std::move(pressed), KeyTransition::pressed);
}

void EvdevKeyboardReader::reportAll(std::vector<std::uint16_t> linuxKeyCodes,
                                    KeyTransition transition) {
  // Modifiers go down before and come up after the other keys, so that each key is reported
  // with the modifiers it was typed with.
  const auto isModifier = [](std::uint16_t linuxKeyCode) {
    const auto key = virtualKeyForLinuxKey(linuxKeyCode);
    return key && key->isModifier();
  };
  if (transition == KeyTransition::pressed) {
    std::stable_partition(linuxKeyCodes.begin(), linuxKeyCodes.end(), isModifier);
  } else {
    std::stable_partition(linuxKeyCodes.begin(), linuxKeyCodes.end(), std::not_fn(isModifier));
  }
  for (const auto linuxKeyCode : linuxKeyCodes) report(linuxKeyCode, transition);
}

void EvdevKeyboardReader::report(std::uint16_t linuxKeyCode, KeyTransition transition) {
  if (auto event = translator_.translate(linuxKeyCode, transition)) handler_(*event);
}

}  // namespace hushscribe
