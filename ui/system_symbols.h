#pragma once

#include <QIcon>
#include <QString>

namespace hushscribe {

// The icon for a system symbol name ("mic", "hourglass", ...): the desktop icon theme's matching
// freedesktop icon when the theme has one, else the symbol drawn by Hushscribe itself, so an icon
// shows on every desktop. Unknown names give a null icon.
QIcon systemSymbolIcon(const QString& symbol);

}  // namespace hushscribe
