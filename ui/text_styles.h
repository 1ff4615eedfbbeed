#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace hushscribe {

// The desktop's standard text styles, derived from the application font so that they follow the
// user's font and scaling settings: body is the application font itself.
enum class TextStyle { headline, subheadline, body, callout, caption, caption2 };

QFont textStyleFont(TextStyle style);

// Foreground colours of decreasing emphasis, from the palette so light and dark themes both read.
enum class ForegroundLevel { primary, secondary, tertiary };

QColor foregroundColor(const QPalette& palette, ForegroundLevel level);

// Gives a label or button the style's font and the level's colour.
void applyTextStyle(QWidget& widget, TextStyle style,
                    ForegroundLevel level = ForegroundLevel::primary);

}  // namespace hushscribe
