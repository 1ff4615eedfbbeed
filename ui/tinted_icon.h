#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace hushscribe {

// Icons drawn as a glyph of one colour: `glyphColor`, or, when none is given, the application
// palette's text colour at the moment they are drawn, so the glyphs stay readable when the desktop
// switches between light and dark. Disabled icons are drawn faded.

// Draws a single-colour SVG whose glyph is painted in "currentColor" with that colour replaced by
// `glyphColor` (its alpha included). A null image when the SVG cannot be read.
QImage renderTintedSvg(const QByteArray& svg, const QSize& size, const QColor& glyphColor);

// An icon drawn from the SVG file at `path` (usually a resource); null when it cannot be read.
QIcon tintedSvgIcon(const QString& path, std::optional<QColor> glyphColor = std::nullopt);

// A symbolic theme icon (one shape in one colour, drawn dark by most themes) repainted in the glyph
// colour; it keeps the theme icon's name, so a tray host can still look it up in its own theme.
QIcon tintedSymbolicIcon(const QIcon& symbolic, std::optional<QColor> glyphColor = std::nullopt);

}  // namespace hushscribe
