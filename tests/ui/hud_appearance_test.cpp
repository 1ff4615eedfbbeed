/*
 * Checks that the HUD style and position tables keep a fixed order, each entry with its raw string
 * and display title, and that fromRaw turns a raw string back into its value only on an exact,
 * case-sensitive match.
 */
#include "ui/hud_appearance.h"

#include <gtest/gtest.h>

namespace hushscribe {
namespace {

TEST(HudAppearance, CasesInOrderWithTitles) {
  const char* styles[][2] = {
      {"off", "Off"}, {"compact", "Compact"}, {"waveform", "Waveform"}, {"expanded", "Expanded"}};
  // ASSERT rather than EXPECT, so a table of another length stops the test before the loop reads
  // past the end of the expected array.
  ASSERT_EQ(kHudStyles.size(), std::size(styles));
  for (size_t i = 0; i < kHudStyles.size(); ++i) {
    EXPECT_EQ(kHudStyles[i].raw, styles[i][0]);
    EXPECT_EQ(title(kHudStyles[i].value), styles[i][1]);
  }

  const char* positions[][2] = {{"topLeft", "Top left"},           {"topCenter", "Top center"},
                                {"topRight", "Top right"},         {"bottomLeft", "Bottom left"},
                                {"bottomCenter", "Bottom center"}, {"bottomRight", "Bottom right"}};
  ASSERT_EQ(kHudPositions.size(), std::size(positions));
  for (size_t i = 0; i < kHudPositions.size(); ++i) {
    EXPECT_EQ(kHudPositions[i].raw, positions[i][0]);
    EXPECT_EQ(title(kHudPositions[i].value), positions[i][1]);
    EXPECT_EQ(fromRaw<HUDPosition>(positions[i][0]), kHudPositions[i].value);
  }
}

TEST(HudAppearance, RawValuesMatchExactlyAndCaseSensitively) {
  // Only the raw form parses: the title "Compact" gives nullopt, and so does an empty string.
  EXPECT_EQ(fromRaw<HUDStyle>("Compact"), std::nullopt);
  EXPECT_EQ(fromRaw<HUDStyle>("compact"), HUDStyle::compact);
  EXPECT_EQ(fromRaw<HUDPosition>(""), std::nullopt);
}

}  // namespace
}  // namespace hushscribe
