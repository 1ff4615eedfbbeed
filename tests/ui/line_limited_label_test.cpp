#include "ui/line_limited_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

namespace hushscribe {
namespace {

TEST(WrapToLines, KeepsWhatFitsAndCutsTheLastAllowedLineWithAnEllipsis) {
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
    EXPECT_EQ(wrapToLines(c.text, font, width, c.maxLines), c.expected) << c.text.toStdString();
  }

  // More words than three lines hold: the third line is cut to the width and ends in "…".
  const QStringList cut = wrapToLines(
      "alpha beta gamma alpha beta gamma alpha beta gamma delta epsilon zeta", font, width, 3);
  ASSERT_EQ(cut.size(), 3);
  EXPECT_EQ(cut[1], "alpha beta gamma");
  EXPECT_TRUE(cut[2].endsWith("…")) << cut[2].toStdString();
  EXPECT_LE(metrics.horizontalAdvance(cut[2]), width);
}

TEST(LineLimitedLabel, IsAsTallAsItsVisibleLinesAndNamesTheWholeText) {
  LineLimitedLabel label(2);
  const int lineHeight = label.fontMetrics().lineSpacing();
  label.setText("short");
  EXPECT_EQ(label.heightForWidth(300), lineHeight);
  const QString longText = QString("word ").repeated(200).trimmed();
  label.setText(longText);
  EXPECT_EQ(label.heightForWidth(300), 2 * lineHeight);
  EXPECT_EQ(label.accessibleName(), longText);
  EXPECT_EQ(label.toolTip(), longText);
}

}  // namespace
}  // namespace hushscribe
