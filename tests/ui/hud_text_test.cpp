#include <gtest/gtest.h>

#include <QApplication>

#include "ui/hud_palette.h"
#include "ui/text_lines.h"

namespace hushscribe {
namespace {

// The HUD's short labels in their semibold small font, and an ordinary text in a plain one: each
// shows whole in the width it asks for, where a width rounded down would cut its last letter.
TEST(HudText, ALineShowsWholeInTheWidthItNeeds) {
  const QFont label = hudFont(HudTextStyle::caption2, QApplication::font(), true);
  const QFont plain = hudFont(HudTextStyle::caption, QApplication::font(), false);
  for (const QFont& font : {label, plain}) {
    for (const QString text : {"Ready", "Rec", "Working", "Error", "Preparing Parakeet model"}) {
      const int width = wholeTextWidth(text, font);
      EXPECT_EQ(fittedLines(text, font, width, 1), QStringList{text}) << text.toStdString();
      EXPECT_NE(fittedLines(text, font, width - 4, 1), QStringList{text}) << text.toStdString();
    }
  }
}

}  // namespace
}  // namespace hushscribe
