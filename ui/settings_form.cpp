/*
 * Implements the non-template helpers of the settings form: an accessibly named group box, a
 * word-wrapped label in a given text style and colour level, and a system symbol repainted in one
 * colour.
 */
#include "ui/settings_form.h"

#include <QPainter>

#include "ui/system_symbols.h"

namespace hushscribe {

QGroupBox* newSettingsSection(const QString& title) {
  auto* section = new QGroupBox(title);
  section->setAccessibleName(title);
  return section;
}

QLabel* newExplanation(const QString& text, TextStyle style, ForegroundLevel level) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  applyTextStyle(*label, style, level);
  return label;
}

QPixmap tintedSymbol(const QString& symbol, const QColor& color, int size) {
  QPixmap pixmap = systemSymbolIcon(symbol).pixmap(size, size);
  // A symbol without an icon yields a null pixmap, which is returned as is so no painter is opened
  // on it.
  if (pixmap.isNull()) return pixmap;
  // Keeps the symbol's shape and coverage, replaces its colours.
  QPainter painter(&pixmap);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), color);
  return pixmap;
}

}  // namespace hushscribe
