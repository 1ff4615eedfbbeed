#pragma once

#include <QKeyEvent>
#include <cstdint>
#include <optional>

namespace hushscribe {

// The Linux input code of the key a Qt key event comes from: from the native scan code where the
// platform gives one (the X key code on xcb and Wayland), else from Qt's key on a US layout
// (headless platforms); nothing for a Qt key without a place on that layout.
std::optional<std::uint16_t> linuxKeyCodeOf(const QKeyEvent& event);

}  // namespace hushscribe
