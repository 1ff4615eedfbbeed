#include "ui/hud_text.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "ui/hud_palette.h"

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

TEST(HudText, LongTextWrapsBetweenWordsAndEndsInAnEllipsisAtTheLastLine) {
  const QFont font = hudFont(HudTextStyle::caption, QApplication::font(), false);
  const QString detail =
      "If this is the first time, Hushscribe will download and prepare the model now. This can "
      "take a moment.";
  const int width = wholeTextWidth("If this is the first time,", font);

  const QStringList two = fittedLines(detail, font, width, 2);
  ASSERT_EQ(two.size(), 2);
  EXPECT_EQ(two[0], "If this is the first time,");
  EXPECT_TRUE(two[1].endsWith(QChar(0x2026))) << two[1].toStdString();
  for (const QString& line : two) EXPECT_LE(wholeTextWidth(line, font), width);

  const QStringList all = fittedLines(detail, font, width, 20);
  EXPECT_GT(all.size(), 2);
  EXPECT_EQ(all.join(' '), detail) << "wrapping lost or changed words";

  EXPECT_EQ(fittedLines("Short", font, width, 2), QStringList{"Short"});
  EXPECT_TRUE(fittedLines("", font, width, 2).isEmpty());
  // A word longer than the line is broken inside, not left to overflow.
  const QStringList broken = fittedLines(QString(60, 'w'), font, width, 3);
  ASSERT_FALSE(broken.isEmpty());
  for (const QString& line : broken) EXPECT_LE(wholeTextWidth(line, font), width);
}

}  // namespace
}  // namespace hushscribe
