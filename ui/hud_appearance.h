/*
 * Lists the HUD's styles and positions, pairing each case with a camel-case name and a title.
 * casesOf hands out each table by enum type, so generic code can pick the right table from the
 * type alone.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "engines/common/enum_table.h"

namespace hushscribe {

// Look of the floating status indicator.
enum class HUDStyle { off, compact, waveform, expanded };

// Screen corner or edge of the floating status indicator.
enum class HUDPosition { topLeft, topCenter, topRight, bottomLeft, bottomCenter, bottomRight };

// A new HUDStyle case needs its own entry here, with the array size raised to match.
inline constexpr std::array<TitledCase<HUDStyle>, 4> kHudStyles{{
    {HUDStyle::off, "off", "Off"},
    {HUDStyle::compact, "compact", "Compact"},
    {HUDStyle::waveform, "waveform", "Waveform"},
    {HUDStyle::expanded, "expanded", "Expanded"},
}};

inline constexpr std::array<TitledCase<HUDPosition>, 6> kHudPositions{{
    {HUDPosition::topLeft, "topLeft", "Top left"},
    {HUDPosition::topCenter, "topCenter", "Top center"},
    {HUDPosition::topRight, "topRight", "Top right"},
    {HUDPosition::bottomLeft, "bottomLeft", "Bottom left"},
    {HUDPosition::bottomCenter, "bottomCenter", "Bottom center"},
    {HUDPosition::bottomRight, "bottomRight", "Bottom right"},
}};

// These overloads are chosen by the argument's type alone; the value passed is never read.
constexpr const auto& casesOf(HUDStyle) { return kHudStyles; }
constexpr const auto& casesOf(HUDPosition) { return kHudPositions; }

}  // namespace hushscribe
