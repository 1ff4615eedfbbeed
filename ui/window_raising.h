#pragma once

#include <QSize>
#include <cstddef>
#include <optional>
#include <span>

namespace hushscribe {

// What decides whether an application window is the one to bring forward.
struct RaisableWindow {
  QSize size;
  bool visible = false;
  // Whether it can take the keyboard focus as a main window or dialog (menus, tooltips and the
  // status indicator cannot).
  bool canBecomeActive = false;
};

// The index of the visible window that can become active with the largest area; on equal areas
// the earlier window wins. Nothing when no window qualifies.
std::optional<std::size_t> windowToBringForward(std::span<const RaisableWindow> windows);

// Brings the application's largest visible window that can become active to the front and gives
// it the focus; does nothing when there is none.
void bringLargestWindowForward();

// Brings the largest window forward after 0.08 s and again after 0.22 s, each time on its own:
// a window that has just been shown may still be placed behind others by the window manager when
// it maps it, and a second attempt catches what the first was too early for.
void bringLargestWindowForwardSoon();

}  // namespace hushscribe
