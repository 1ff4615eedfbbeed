/*
 * Maps each dictation status to its HUD colours, label and symbol name. It also derives the HUD's
 * text styles by scaling the application font.
 */
#include "ui/hud_palette.h"

#include <algorithm>

namespace hushscribe {

HudStatusLook hudStatusLook(AppStatus::Case status, const QPalette& palette) {
  switch (status) {
    case AppStatus::Case::idle:
      // Only idle takes its symbol colour from the palette; the other statuses use fixed colours.
      return {QColor(142, 142, 147), palette.color(QPalette::WindowText), "Ready", "mic"};
    case AppStatus::Case::recording:
      return {QColor(255, 59, 48), QColor::fromRgbF(1, 0.38f, 0.38f), "Rec",
              "waveform.circle.fill"};
    case AppStatus::Case::working:
      return {QColor(255, 149, 0), QColor::fromRgbF(1, 0.73f, 0.28f), "Working", nullptr};
    case AppStatus::Case::error:
      return {QColor(255, 204, 0), QColor::fromRgbF(1, 0.84f, 0.36f), "Error",
              "exclamationmark.triangle"};
  }
  // Reached only for a value outside the enum; the label and symbol name are then null.
  return {};
}

QFont hudFont(HudTextStyle style, const QFont& applicationFont, bool semibold) {
  double scale = 1.0;
  switch (style) {
    case HudTextStyle::caption:
      scale = 0.85;
      break;
    case HudTextStyle::caption2:
      scale = 0.75;
      break;
    case HudTextStyle::callout:
      scale = 0.95;
      break;
  }
  QFont font = applicationFont;
  // Fonts sized in pixels report no point size; scale whichever the application font has.
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * scale);
  } else {
    // A 13-pixel font at caption2 gives int(9.75) = 9 pixels. The floor of 1 keeps a tiny font
    // from reaching 0.
    font.setPixelSize(std::max(1, int(font.pixelSize() * scale)));
  }
  if (semibold) font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace hushscribe
