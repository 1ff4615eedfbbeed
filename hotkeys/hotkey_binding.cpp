/*
 * Turns a HotkeyBinding into JSON text and back, and builds its display label. fromJson checks
 * each field's presence and type, and reads the numeric fields through wholeNumber, so flags and
 * key codes come back as exact integers whichever JSON number form they were stored in.
 * makeDisplayLabel joins modifier names with the name keyName gives the key.
 */
#include "hotkeys/hotkey_binding.h"

#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "hotkeys/key_names.h"

namespace hushscribe {
namespace {

using Json = nlohmann::json;

// A JSON number that is a whole value in [0, max]; other numbers and other types give nothing.
std::optional<std::uint64_t> wholeNumber(const Json& value, std::uint64_t max) {
  // Checked before is_number_integer, which is also true for unsigned values, so a value parsed as
  // unsigned never takes the signed path.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    return n <= max ? std::optional(n) : std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    // Negative values such as -1 give nothing; the cast to unsigned happens only after the sign
    // check.
    return n >= 0 && static_cast<std::uint64_t>(n) <= max ? std::optional<std::uint64_t>(n)
                                                          : std::nullopt;
  }
  if (value.is_number_float()) {
    // A float such as 3.0 counts as 3, while 3.5 gives nothing; NaN fails the first comparison and
    // gives nothing too.
    const double n = value.get<double>();
    // 2^64 itself is not representable; anything below it with no fraction is.
    if (n >= 0 && n < 18446744073709551616.0 && std::floor(n) == n &&
        static_cast<std::uint64_t>(n) <= max) {
      return static_cast<std::uint64_t>(n);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view rawValue(HotkeyBinding::Kind kind) {
  return kind == HotkeyBinding::Kind::fn ? "fn" : "keyCombo";
}

std::optional<HotkeyBinding::Kind> hotkeyKindFromRaw(std::string_view raw) {
  if (raw == "fn") return HotkeyBinding::Kind::fn;
  if (raw == "keyCombo") return HotkeyBinding::Kind::keyCombo;
  return std::nullopt;
}

std::string HotkeyBinding::toJson() const {
  Json json = {
      {"kind", rawValue(kind)},
      {"modifierFlagsRaw", modifierFlagsRaw},
      {"displayLabel", displayLabel},
  };
  if (keyCode) json["keyCode"] = *keyCode;
  // Labels come from our own key table, but replace rather than throw on invalid UTF-8.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<HotkeyBinding> HotkeyBinding::fromJson(std::string_view text) {
  // Malformed text yields a discarded value instead of throwing, and that is not an object, so
  // nothing is returned.
  const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;

  const auto kindField = json.find("kind");
  const auto flagsField = json.find("modifierFlagsRaw");
  const auto labelField = json.find("displayLabel");
  if (kindField == json.end() || flagsField == json.end() || labelField == json.end()) {
    return std::nullopt;
  }
  if (!kindField->is_string() || !labelField->is_string()) return std::nullopt;
  const auto kind = hotkeyKindFromRaw(kindField->get<std::string>());
  // The flags may hold any 64-bit value, including bits outside hotkeyModifierMask.
  const auto flags = wholeNumber(*flagsField, std::numeric_limits<std::uint64_t>::max());
  if (!kind || !flags) return std::nullopt;

  HotkeyBinding binding{*kind, std::nullopt, *flags, labelField->get<std::string>()};
  // A keyCode that is missing or null leaves the binding without one; one that is present but not
  // a whole number in the 16-bit range, such as 70000 or 1.5, rejects the whole binding.
  if (const auto keyField = json.find("keyCode"); keyField != json.end() && !keyField->is_null()) {
    const auto code = wholeNumber(*keyField, std::numeric_limits<std::uint16_t>::max());
    if (!code) return std::nullopt;
    binding.keyCode = static_cast<std::uint16_t>(*code);
  }
  return binding;
}

std::string HotkeyBinding::makeDisplayLabel(std::uint16_t keyCode, std::uint64_t modifierFlags) {
  static constexpr std::array<std::pair<std::uint64_t, const char*>, 5> kModifierNames{{
      {modifier::control, "Control"},
      {modifier::option, "Option"},
      {modifier::shift, "Shift"},
      {modifier::command, "Command"},
      {modifier::function, "Fn"},
  }};
  std::string label;
  // Names follow the array's order, not bit order, and bits outside these five, such as Caps Lock,
  // add nothing: Shift and Command with key code 0 give "Shift + Command + A".
  for (const auto& [bit, name] : kModifierNames) {
    if ((modifierFlags & bit) != 0) {
      label += name;
      label += " + ";
    }
  }
  return label + keyName(keyCode);
}

}  // namespace hushscribe
