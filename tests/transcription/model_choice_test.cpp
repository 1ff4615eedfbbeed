#include <gtest/gtest.h>

#include "app/settings/hud_appearance.h"
#include "app/settings/model_choice.h"
#include "app/settings/trigger_mode.h"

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
       "Fast · Apple Neural Engine · 25 languages"},
      {ModelChoice::whisperTiny, "whisper-tiny", "Whisper Tiny", "Smallest model · lowest quality"},
      {ModelChoice::whisperBase, "whisper-base", "Whisper Base",
       "Compact model · reasonable quality"},
      {ModelChoice::whisperSmall, "whisper-small", "Whisper Small",
       "Good balance of speed and quality"},
      {ModelChoice::whisperLarge, "whisper-large", "Whisper Large", "Highest quality · slower"},
  };
  ASSERT_EQ(kModelChoices.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = expected[i];
    EXPECT_EQ(kModelChoices[i].value, e.value) << i;
    EXPECT_EQ(rawValue(e.value), e.raw);
    EXPECT_EQ(displayName(e.value), e.name);
    EXPECT_EQ(description(e.value), e.description);
    EXPECT_EQ(modelChoiceFromRaw(e.raw), e.value);
  }
}

TEST(ModelChoice, WhisperSizesAndEngineNames) {
  EXPECT_EQ(whisperSize(ModelChoice::parakeet), std::nullopt);
  EXPECT_EQ(whisperSize(ModelChoice::whisperTiny), WhisperModelChoice::tiny);
  EXPECT_EQ(whisperSize(ModelChoice::whisperLarge), WhisperModelChoice::large);
  EXPECT_EQ(engineModelName(WhisperModelChoice::tiny), "tiny");
  EXPECT_EQ(engineModelName(WhisperModelChoice::small), "small");
  EXPECT_EQ(engineModelName(WhisperModelChoice::large), "large-v3");
  EXPECT_EQ(rawValue(WhisperModelChoice::large), "large");
}

TEST(RawValues, MatchExactlyAndCaseSensitively) {
  EXPECT_EQ(modelChoiceFromRaw("whisper-medium"), std::nullopt);
  EXPECT_EQ(hudStyleFromRaw("Compact"), std::nullopt);
  EXPECT_EQ(hudStyleFromRaw("compact"), HUDStyle::compact);
  EXPECT_EQ(triggerModeFromRaw("presstotoggle"), std::nullopt);
  EXPECT_EQ(hudPositionFromRaw(""), std::nullopt);
}

TEST(TitledEnums, CasesInOrderWithTitles) {
  EXPECT_EQ(title(TriggerMode::holdToTalk), "Hold to talk");
  EXPECT_EQ(title(TriggerMode::pressToToggle), "Press to toggle");
  EXPECT_EQ(rawValue(TriggerMode::pressToToggle), "pressToToggle");

  const char* styles[][2] = {
      {"off", "Off"}, {"compact", "Compact"}, {"waveform", "Waveform"}, {"expanded", "Expanded"}};
  ASSERT_EQ(kHUDStyles.size(), std::size(styles));
  for (size_t i = 0; i < kHUDStyles.size(); ++i) {
    EXPECT_EQ(kHUDStyles[i].raw, styles[i][0]);
    EXPECT_EQ(title(kHUDStyles[i].value), styles[i][1]);
  }

  const char* positions[][2] = {{"topLeft", "Top left"},           {"topCenter", "Top center"},
                                {"topRight", "Top right"},         {"bottomLeft", "Bottom left"},
                                {"bottomCenter", "Bottom center"}, {"bottomRight", "Bottom right"}};
  ASSERT_EQ(kHUDPositions.size(), std::size(positions));
  for (size_t i = 0; i < kHUDPositions.size(); ++i) {
    EXPECT_EQ(kHUDPositions[i].raw, positions[i][0]);
    EXPECT_EQ(title(kHUDPositions[i].value), positions[i][1]);
    EXPECT_EQ(hudPositionFromRaw(positions[i][0]), kHUDPositions[i].value);
  }
}

}  // namespace
}  // namespace hushscribe
