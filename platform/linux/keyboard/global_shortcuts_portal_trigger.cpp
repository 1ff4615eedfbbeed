/*
 * Spells a virtual key code plus modifier flags as the portal's preferred-trigger text: the key's
 * keysym name from a fixed table, preceded by each set modifier in a fixed order, joined by plus
 * signs.
 */
#include "platform/linux/keyboard/global_shortcuts_portal_trigger.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "hotkeys/hotkey_binding.h"

namespace hushscribe {
namespace {

// The keysym of each virtual key code a combination can end with. The modifier keys are left
// out: they are the modifiers of a combination, never its key.
constexpr auto kKeysymNames = std::to_array<std::pair<std::uint16_t, std::string_view>>({
    {0, "a"},
    {1, "s"},
    {2, "d"},
    {3, "f"},
    {4, "h"},
    {5, "g"},
    {6, "z"},
    {7, "x"},
    {8, "c"},
    {9, "v"},
    {10, "section"},
    {11, "b"},
    {12, "q"},
    {13, "w"},
    {14, "e"},
    {15, "r"},
    {16, "y"},
    {17, "t"},
    {18, "1"},
    {19, "2"},
    {20, "3"},
    {21, "4"},
    {22, "6"},
    {23, "5"},
    {24, "equal"},
    {25, "9"},
    {26, "7"},
    {27, "minus"},
    {28, "8"},
    {29, "0"},
    {30, "bracketright"},
    {31, "o"},
    {32, "u"},
    {33, "bracketleft"},
    {34, "i"},
    {35, "p"},
    {36, "Return"},
    {37, "l"},
    {38, "j"},
    {39, "apostrophe"},
    {40, "k"},
    {41, "semicolon"},
    {42, "backslash"},
    {43, "comma"},
    {44, "slash"},
    {45, "n"},
    {46, "m"},
    {47, "period"},
    {48, "Tab"},
    {49, "space"},
    {50, "grave"},
    {51, "BackSpace"},
    {53, "Escape"},
    {64, "F17"},
    {65, "KP_Decimal"},
    {67, "KP_Multiply"},
    {69, "KP_Add"},
    {71, "Num_Lock"},
    {72, "XF86AudioRaiseVolume"},
    {73, "XF86AudioLowerVolume"},
    {74, "XF86AudioMute"},
    {75, "KP_Divide"},
    {76, "KP_Enter"},
    {78, "KP_Subtract"},
    {79, "F18"},
    {80, "F19"},
    {81, "KP_Equal"},
    {82, "KP_0"},
    {83, "KP_1"},
    {84, "KP_2"},
    {85, "KP_3"},
    {86, "KP_4"},
    {87, "KP_5"},
    {88, "KP_6"},
    {89, "KP_7"},
    {90, "F20"},
    {91, "KP_8"},
    {92, "KP_9"},
    {96, "F5"},
    {97, "F6"},
    {98, "F7"},
    {99, "F3"},
    {100, "F8"},
    {101, "F9"},
    {103, "F11"},
    {105, "F13"},
    {106, "F16"},
    {107, "F14"},
    {109, "F10"},
    {111, "F12"},
    {113, "F15"},
    {114, "Insert"},
    {115, "Home"},
    {116, "Page_Up"},
    {117, "Delete"},
    {118, "F4"},
    {119, "End"},
    {120, "F2"},
    {121, "Page_Down"},
    {122, "F1"},
    {123, "Left"},
    {124, "Right"},
    {125, "Down"},
    {126, "Up"},
});

// In the order desktops print them.
constexpr auto kModifierNames = std::to_array<std::pair<std::uint64_t, std::string_view>>({
    {modifier::control, "CTRL"},
    {modifier::option, "ALT"},
    {modifier::shift, "SHIFT"},
    {modifier::command, "LOGO"},
});

}  // namespace

std::optional<std::string> portalTrigger(std::uint16_t keyCode, std::uint64_t modifierFlags) {
  // Fn anywhere in the flags gives nothing, even when the key itself has a name.
  if ((modifierFlags & modifier::function) != 0) return std::nullopt;
  // A linear search over the table; a code in no entry gives nothing.
  const auto key = std::find_if(kKeysymNames.begin(), kKeysymNames.end(),
                                [keyCode](const auto& entry) { return entry.first == keyCode; });
  if (key == kKeysymNames.end()) return std::nullopt;
  std::string trigger;
  // Modifiers are written in the table's order whatever the order of their bits in the flags; any
  // other bits are ignored.
  for (const auto& [bit, name] : kModifierNames) {
    if ((modifierFlags & bit) != 0) {
      trigger += name;
      trigger += '+';
    }
  }
  // Example: the control and option bits with key 49 give "CTRL+ALT+space"; with no modifier bits
  // set the result is just "space".
  return trigger += key->second;
}

}  // namespace hushscribe
