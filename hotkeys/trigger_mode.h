#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "engines/common/enum_table.h"

namespace hushscribe {

// How the hotkey starts and stops a recording.
enum class TriggerMode { holdToTalk, pressToToggle };

inline constexpr std::array<TitledCase<TriggerMode>, 2> kTriggerModes{{
    {TriggerMode::holdToTalk, "holdToTalk", "Hold to talk"},
    {TriggerMode::pressToToggle, "pressToToggle", "Press to toggle"},
}};

constexpr const auto& casesOf(TriggerMode) { return kTriggerModes; }

}  // namespace hushscribe
