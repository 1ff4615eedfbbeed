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

constexpr std::string_view rawValue(TriggerMode m) { return caseRecord(kTriggerModes, m).raw; }
constexpr std::string_view title(TriggerMode m) { return caseRecord(kTriggerModes, m).title; }
constexpr std::optional<TriggerMode> triggerModeFromRaw(std::string_view raw) {
  return caseFromRaw(kTriggerModes, raw);
}

}  // namespace hushscribe
