/*
 * Checks that a LineLimitedLabel capped at two lines is exactly as tall as its shown lines, one
 * line spacing each, and gives its whole text as accessible name and tooltip.
 */
#include "ui/line_limited_label.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace hushscribe {
namespace {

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
