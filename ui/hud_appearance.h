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

constexpr std::string_view rawValue(HUDStyle s) { return caseRecord(kHudStyles, s).raw; }
constexpr std::string_view title(HUDStyle s) { return caseRecord(kHudStyles, s).title; }
constexpr std::optional<HUDStyle> hudStyleFromRaw(std::string_view raw) {
  return caseFromRaw(kHudStyles, raw);
}

constexpr std::string_view rawValue(HUDPosition p) { return caseRecord(kHudPositions, p).raw; }
constexpr std::string_view title(HUDPosition p) { return caseRecord(kHudPositions, p).title; }
constexpr std::optional<HUDPosition> hudPositionFromRaw(std::string_view raw) {
  return caseFromRaw(kHudPositions, raw);
}

}  // namespace hushscribe
