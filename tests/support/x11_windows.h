#pragma once

#include <QString>

namespace hushscribe::testing {

// Whether a window titled `title` is mapped and viewable on the X server named by DISPLAY, in
// whatever process it lives. False when there is no X server to ask.
bool isWindowShownOnDisplay(const QString& title);

}  // namespace hushscribe::testing
