/*
 * Lists the selectable transcription models and the Whisper sizes as constexpr tables, one record
 * per enum value, read through caseRecord. A ModelChoice record carries its stored raw string,
 * display texts and, for Whisper choices, a size. That size's own record names the model the
 * Whisper engine resolves.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "engines/common/enum_table.h"

namespace hushscribe {

// Which engine and model transcribes. Stored under "modelChoice" by raw value.
enum class ModelChoice { parakeet, whisperTiny, whisperBase, whisperSmall, whisperLarge };

// The Whisper model size; never stored, derived from ModelChoice.
enum class WhisperModelChoice { tiny, base, small, large };

// whisperSize is set for the four Whisper choices and empty for parakeet.
struct ModelChoiceRecord {
  ModelChoice value;
  std::string_view raw;
  std::string_view displayName;
  std::string_view description;
  std::optional<WhisperModelChoice> whisperSize;
};

// The raw strings are what gets stored, so changing one changes which saved value maps to that
// choice.
inline constexpr std::array<ModelChoiceRecord, 5> kModelChoices{{
    {ModelChoice::parakeet, "parakeet-tdt-v3", "Parakeet TDT v3",
     "Fast · Runs on your CPU · 25 languages", std::nullopt},
    {ModelChoice::whisperTiny, "whisper-tiny", "Whisper Tiny", "Smallest model · lowest quality",
     WhisperModelChoice::tiny},
    {ModelChoice::whisperBase, "whisper-base", "Whisper Base", "Compact model · reasonable quality",
     WhisperModelChoice::base},
    {ModelChoice::whisperSmall, "whisper-small", "Whisper Small",
     "Good balance of speed and quality", WhisperModelChoice::small},
    {ModelChoice::whisperLarge, "whisper-large", "Whisper Large", "Highest quality · slower",
     WhisperModelChoice::large},
}};

struct WhisperModelChoiceRecord {
  WhisperModelChoice value;
  std::string_view raw;
  std::string_view engineModelName;  // the name the Whisper engine resolves to a model folder
};

// Only large has an engine name that differs from its raw value: "large-v3".
inline constexpr std::array<WhisperModelChoiceRecord, 4> kWhisperModelChoices{{
    {WhisperModelChoice::tiny, "tiny", "tiny"},
    {WhisperModelChoice::base, "base", "base"},
    {WhisperModelChoice::small, "small", "small"},
    {WhisperModelChoice::large, "large", "large-v3"},
}};

// These overloads are chosen by the enum type alone and return that type's table; the argument's
// value is unused.
constexpr const auto& casesOf(ModelChoice) { return kModelChoices; }
constexpr const auto& casesOf(WhisperModelChoice) { return kWhisperModelChoices; }

constexpr std::string_view displayName(ModelChoice c) {
  return caseRecord(kModelChoices, c).displayName;
}
constexpr std::string_view description(ModelChoice c) {
  return caseRecord(kModelChoices, c).description;
}
// Absent for the Parakeet choice.
constexpr std::optional<WhisperModelChoice> whisperSize(ModelChoice c) {
  return caseRecord(kModelChoices, c).whisperSize;
}
constexpr std::string_view engineModelName(WhisperModelChoice c) {
  return caseRecord(kWhisperModelChoices, c).engineModelName;
}

}  // namespace hushscribe
