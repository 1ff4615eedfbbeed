#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hushscribe {

// The key combination in the trigger syntax the desktop's global-shortcuts service takes as a
// preferred trigger: the modifiers CTRL, ALT, SHIFT and LOGO, then the key's xkb keysym name,
// joined by "+" ("CTRL+ALT+space"). Nothing when the key has no keysym name here or the
// combination holds Fn, which no desktop can bind: the desktop's dialog then asks the user.
std::optional<std::string> portalTrigger(std::uint16_t keyCode, std::uint64_t modifierFlags);

}  // namespace hushscribe
