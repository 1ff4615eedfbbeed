#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include "ui/app_status.h"

namespace hushscribe {

// How each status looks in the HUD: the badge circle's colour (drawn at 24 %), the colour of its
// symbol and of the waveform's bars, the short label of the compact and waveform styles and the
// symbol of the badge (none for working, which spins instead).
struct HudStatusLook {
  QColor circle;
  QColor symbol;
  const char* compactLabel;
  const char* symbolName;
};

// The foreground colours come from `palette`: idle draws in the text colour of the desktop.
HudStatusLook hudStatusLook(AppStatus::Case status, const QPalette& palette);

// The desktop's standard text styles, derived from the application font's size: caption 0.85x,
// caption 2 (the smallest) 0.75x, callout 0.95x.
enum class HudTextStyle { caption, caption2, callout };
QFont hudFont(HudTextStyle style, const QFont& applicationFont, bool semibold);

}  // namespace hushscribe
