#include "ui/text_lines.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

namespace hushscribe {
namespace {

TEST(FittedLines, KeepsWhatFitsAndCutsTheLastAllowedLineWithAnEllipsis) {
  const QFont font = QApplication::font();
  const QFontMetrics metrics(font);
  // Room for about three of the words below per line.
  const int width = metrics.horizontalAdvance("alpha beta gamma ");
  struct Case {
    QString text;
    int maxLines;
    QStringList expected;
  };
  const Case cases[] = {
      {"alpha", 3, {"alpha"}},
      {"alpha beta gamma delta", 3, {"alpha beta gamma", "delta"}},
      // Exactly three lines: nothing cut.
      {"alpha beta gamma alpha beta gamma alpha",
       3,
       {"alpha beta gamma", "alpha beta gamma", "alpha"}},
      // Line breaks start new lines; the last line allowed joins what is left.
      {"one\ntwo\nthree\nfour", 3, {"one", "two", "three four"}},
      {"one\ntwo", 1, {"one two"}},
      {"one\ntwo", 3, {"one", "two"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fittedLines(c.text, font, width, c.maxLines), c.expected) << c.text.toStdString();
  }

  // More words than three lines hold: the third line is cut to the width and ends in "…".
  const QStringList cut = fittedLines(
      "alpha beta gamma alpha beta gamma alpha beta gamma delta epsilon zeta", font, width, 3);
  ASSERT_EQ(cut.size(), 3);
  EXPECT_EQ(cut[1], "alpha beta gamma");
  EXPECT_TRUE(cut[2].endsWith("…")) << cut[2].toStdString();
  EXPECT_LE(metrics.horizontalAdvance(cut[2]), width);
}

TEST(FittedLines, LongTextWrapsBetweenWordsAndEndsInAnEllipsisAtTheLastLine) {
  const QFont font = QApplication::font();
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
