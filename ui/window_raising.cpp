/*
 * Raises and activates the application's largest visible top-level window that can take the focus,
 * either at once or in two timed attempts. Windows are reduced to plain RaisableWindow records, so
 * the choice works on data alone and its index maps back into the same list.
 */
#include "ui/window_raising.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <vector>

namespace hushscribe {
namespace {

constexpr int kFirstAttemptMilliseconds = 80;
constexpr int kSecondAttemptMilliseconds = 220;

bool canBecomeActive(const QWindow& window) {
  const Qt::WindowType type = window.type();
  return (type == Qt::Window || type == Qt::Dialog) &&
         !window.flags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

}  // namespace

std::optional<std::size_t> windowToBringForward(std::span<const RaisableWindow> windows) {
  std::optional<std::size_t> chosen;
  // Starting below zero lets a zero-area window still win; the strict comparison keeps the first
  // of equal areas, so areas 100, 300, 300 choose index 1.
  qint64 largestArea = -1;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const RaisableWindow& window = windows[i];
    if (!window.visible || !window.canBecomeActive) continue;
    const qint64 area = qint64(window.size.width()) * window.size.height();
    if (area > largestArea) {
      largestArea = area;
      chosen = i;
    }
  }
  return chosen;
}

void bringLargestWindowForward() {
  // The application's window list; its order settles ties.
  const QWindowList windows = QGuiApplication::topLevelWindows();
  std::vector<RaisableWindow> candidates;
  candidates.reserve(std::size_t(windows.size()));
  for (const QWindow* window : windows) {
    candidates.push_back({window->size(), window->isVisible(), canBecomeActive(*window)});
  }
  const std::optional<std::size_t> chosen = windowToBringForward(candidates);
  if (!chosen) return;
  QWindow* window = windows[qsizetype(*chosen)];
  window->requestActivate();
  window->raise();
}

void bringLargestWindowForwardSoon() {
  // Both timers start now, so the attempts run 80 ms and 220 ms after this call.
  QTimer::singleShot(kFirstAttemptMilliseconds, qApp, &bringLargestWindowForward);
  QTimer::singleShot(kSecondAttemptMilliseconds, qApp, &bringLargestWindowForward);
}

}  // namespace hushscribe
