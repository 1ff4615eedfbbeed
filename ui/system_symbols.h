#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <optional>

namespace hushscribe {

// The icon for a system symbol name ("mic", "gearshape", ...): the desktop icon theme's matching
// freedesktop icon when the theme has one, else the symbol drawn by Hushscribe itself, so an icon
// shows on every desktop. The glyph of a drawn symbol or of a symbolic theme icon takes
// `glyphColor`, or the palette's text colour when none is given; symbols that signal a state (the
// recording dot, the warning, the granted check) keep their own colours, as do full-colour theme
// icons. Unknown names give a null icon.
QIcon systemSymbolIcon(const QString& symbol, std::optional<QColor> glyphColor = std::nullopt);

}  // namespace hushscribe
