// The hotkey binding as stored in the preferences: JSON that may have been edited by hand. A
// binding that reads back must survive being written and read again unchanged, and a key's
// combination has a label.
#include "hotkeys/hotkey_binding.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using hushscribe::HotkeyBinding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto binding = HotkeyBinding::fromJson({reinterpret_cast<const char*>(data), size});
  if (!binding) return 0;
  if (HotkeyBinding::fromJson(binding->toJson()) != binding) __builtin_trap();
  if (binding->keyCode)
    HotkeyBinding::makeDisplayLabel(*binding->keyCode, binding->modifierFlagsRaw);
  return 0;
}
