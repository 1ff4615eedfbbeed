/*
 * Checks the model choices: their display order, the raw value, name and description of each, the
 * Whisper size each maps to with its engine model name, and that raw values match exactly.
 */
#include "transcription/model_choice.h"

#include <gtest/gtest.h>

namespace hushscribe {
namespace {

TEST(ModelChoice, CasesInOrderWithTheirTexts) {
  struct Expected {
    ModelChoice value;
    const char* raw;
    const char* name;
    const char* description;
  };
  const Expected expected[] = {
      {ModelChoice::parakeet, "parakeet-tdt-v3", "Parakeet TDT v3",
       "Fast · Runs on your CPU · 25 languages"},
      {ModelChoice::whisperTiny, "whisper-tiny", "Whisper Tiny", "Smallest model · lowest quality"},
      {ModelChoice::whisperBase, "whisper-base", "Whisper Base",
       "Compact model · reasonable quality"},
      {ModelChoice::whisperSmall, "whisper-small", "Whisper Small",
       "Good balance of speed and quality"},
      {ModelChoice::whisperLarge, "whisper-large", "Whisper Large", "Highest quality · slower"},
  };
  // The size is checked first so that indexing kModelChoices in the loop stays in range.
  ASSERT_EQ(kModelChoices.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = expected[i];
    EXPECT_EQ(kModelChoices[i].value, e.value) << i;
    EXPECT_EQ(rawValue(e.value), e.raw);
    EXPECT_EQ(displayName(e.value), e.name);
    EXPECT_EQ(description(e.value), e.description);
    // fromRaw must round-trip each raw value to its case.
    EXPECT_EQ(fromRaw<ModelChoice>(e.raw), e.value);
  }
}

TEST(ModelChoice, WhisperSizesAndEngineNames) {
  // Parakeet has no Whisper size, so the mapping gives nullopt.
  EXPECT_EQ(whisperSize(ModelChoice::parakeet), std::nullopt);
  EXPECT_EQ(whisperSize(ModelChoice::whisperTiny), WhisperModelChoice::tiny);
  EXPECT_EQ(whisperSize(ModelChoice::whisperLarge), WhisperModelChoice::large);
  EXPECT_EQ(engineModelName(WhisperModelChoice::tiny), "tiny");
  EXPECT_EQ(engineModelName(WhisperModelChoice::small), "small");
  // The engine name can differ from the raw value: large is "large-v3" for the engine but "large"
  // as raw.
  EXPECT_EQ(engineModelName(WhisperModelChoice::large), "large-v3");
  EXPECT_EQ(rawValue(WhisperModelChoice::large), "large");
}

TEST(ModelChoice, RawValuesMatchExactlyAndCaseSensitively) {
  // An unknown value and a differently cased one both give nullopt rather than a near match.
  EXPECT_EQ(fromRaw<ModelChoice>("whisper-medium"), std::nullopt);
  EXPECT_EQ(fromRaw<ModelChoice>("Whisper-Tiny"), std::nullopt);
}

}  // namespace
}  // namespace hushscribe
