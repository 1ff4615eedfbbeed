/*
 * Derives fonts and text colours from the application font and a widget's palette. textStyleFont
 * scales the application font by a per-style factor, in points or pixels, whichever the font uses,
 * and sets the style's weight. foregroundColor sets the window-text alpha by level. applyTextStyle
 * puts both on a widget, giving window text, text and button text the same colour.
 */
#include "ui/text_styles.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace hushscribe {
namespace {

struct StyleMetrics {
  double scale;
  QFont::Weight weight;
};

// Relative to a 13-point body, as desktop type ramps usually step: 13, 12, 10 and 11 points.
StyleMetrics metricsOf(TextStyle style) {
  switch (style) {
    case TextStyle::headline:
      return {1.0, QFont::DemiBold};
    case TextStyle::subheadline:
      return {11.0 / 13.0, QFont::Normal};
    case TextStyle::body:
      return {1.0, QFont::Normal};
    case TextStyle::callout:
      return {12.0 / 13.0, QFont::Normal};
    case TextStyle::caption:
      return {10.0 / 13.0, QFont::Normal};
    case TextStyle::caption2:
      return {9.5 / 13.0, QFont::Normal};
  }
  return {1.0, QFont::Normal};
}

// Below this a caption stops being readable on a low-density screen.
constexpr double kSmallestPointSize = 7.5;

}  // namespace

QFont textStyleFont(TextStyle style) {
  QFont font = QApplication::font();
  const StyleMetrics metrics = metricsOf(style);
  if (font.pointSizeF() > 0) {
    // Point sizes have a floor of 7.5. For example, a 10-point application font gives caption2 10
    // × 9.5 / 13 ≈ 7.31, which is raised to 7.5.
    font.setPointSizeF(std::max(kSmallestPointSize, font.pointSizeF() * metrics.scale));
  } else {
    // Fonts sized in pixels are scaled and rounded, with a floor of 10 pixels.
    font.setPixelSize(std::max(10, int(std::lround(font.pixelSize() * metrics.scale))));
  }
  font.setWeight(metrics.weight);
  return font;
}

QColor foregroundColor(const QPalette& palette, ForegroundLevel level) {
  QColor color = palette.color(QPalette::WindowText);
  switch (level) {
    case ForegroundLevel::primary:
      break;
    case ForegroundLevel::secondary:
      // The alpha is set outright, not multiplied, so any translucency already in the palette
      // colour is replaced.
      color.setAlphaF(0.62F);
      break;
    case ForegroundLevel::tertiary:
      color.setAlphaF(0.42F);
      break;
  }
  return color;
}

void applyTextStyle(QWidget& widget, TextStyle style, ForegroundLevel level) {
  widget.setFont(textStyleFont(style));
  QPalette palette = widget.palette();
  const QColor color = foregroundColor(palette, level);
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  widget.setPalette(palette);
}

}  // namespace hushscribe
