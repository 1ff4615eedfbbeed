#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hushscribe {

// Device-independent modifier flag bits of key events, as the hotkey code sees them.
namespace modifier {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t function = 0x800000;
}  // namespace modifier

// The only modifier bits used to record and match a key combination.
inline constexpr std::uint64_t hotkeyModifierMask = 0x9E0000;

// The global hotkey: the Fn key alone, or a key with modifiers.
struct HotkeyBinding {
  enum class Kind { fn, keyCombo };

  Kind kind = Kind::fn;
  std::optional<std::uint16_t> keyCode;  // absent for fn
  std::uint64_t modifierFlagsRaw = modifier::function;
  std::string displayLabel = "Fn";

  friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;

  static HotkeyBinding defaultBinding() { return {}; }

  // Compact JSON with the keys "kind", "keyCode" (left out when absent), "modifierFlagsRaw" and
  // "displayLabel".
  std::string toJson() const;
  // Nothing when the text is not JSON, lacks a required key, has a value of the wrong type or a
  // kind that names no case.
  static std::optional<HotkeyBinding> fromJson(std::string_view text);

  // "Control + Option + Space": the set modifiers in a fixed order, then the key's name.
  static std::string makeDisplayLabel(std::uint16_t keyCode, std::uint64_t modifierFlags);
};

std::string_view rawValue(HotkeyBinding::Kind kind);
std::optional<HotkeyBinding::Kind> hotkeyKindFromRaw(std::string_view raw);

}  // namespace hushscribe
