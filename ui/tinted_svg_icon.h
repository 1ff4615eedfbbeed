#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace hushscribe {

// Draws a single-colour SVG whose glyph is painted in "currentColor" with that colour replaced by
// `glyphColor` (its alpha included). A null image when the SVG cannot be read.
QImage renderTintedSvg(const QByteArray& svg, const QSize& size, const QColor& glyphColor);

// An icon drawn from the SVG file at `path` (usually a resource) in `glyphColor`, or, when none is
// given, in the application palette's text colour at the moment it is drawn, so the glyphs stay
// readable when the desktop switches between light and dark. Disabled icons are drawn faded.
QIcon tintedSvgIcon(const QString& path, std::optional<QColor> glyphColor = std::nullopt);

}  // namespace hushscribe
