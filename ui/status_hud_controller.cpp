/*
 * Drives one floating HUD panel from status updates. update creates the panel on first need and
 * places it from the primary screen's geometry. It then refills the panel with a fresh
 * StatusHUDView, shows and raises it, and resets the auto-hide for idle or error statuses. The off
 * style, whether set through configure or met in update, goes through takeOffScreen, and hide
 * tasks run on the injected scheduler.
 */
#include "ui/status_hud_controller.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "ui/hud_geometry.h"

namespace hushscribe {
namespace {

constexpr std::chrono::milliseconds kIdleHideDelay{1000};
constexpr std::chrono::milliseconds kErrorHideDelay{2000};

}  // namespace

StatusHUDController::StatusHUDController(DelayedWorkScheduler scheduler,
                                         HudWindowSystem windowSystem)
    : scheduler_(std::move(scheduler)), windowSystem_(std::move(windowSystem)) {}

StatusHUDController::~StatusHUDController() = default;

void StatusHUDController::configure(HUDPosition position, HUDStyle style) {
  position_ = position;
  style_ = style;
  if (style_ == HUDStyle::off) {
    takeOffScreen();
    return;
  }
  if (panel_) {
    panel_->setGeometry(panelFrame());
    panel_->repaint();
  }
}

void StatusHUDController::update(const AppStatus& status, const std::string& detail,
                                 double speechLevel) {
  if (style_ == HUDStyle::off) {
    takeOffScreen();
    return;
  }
  if (!panel_) panel_ = std::make_unique<HudPanel>();
  panel_->setGeometry(panelFrame());
  panel_->setContent(std::make_unique<StatusHUDView>(status, detail, style_, speechLevel));
  if (!panel_->isVisible()) {
    if (windowSystem_.preparePanel) windowSystem_.preparePanel(panel_->winId());
    // Shape-only mode is chosen only when the window system supplies a translucency check and that
    // check reports none.
    panel_->setShapeOnly(windowSystem_.showsTranslucency && !windowSystem_.showsTranslucency());
    panel_->show();
  }
  panel_->raise();
  // Every update cancels the pending hide first, so a recording status that follows an idle one
  // keeps the panel up.
  cancelHide();
  if (status.kind == AppStatus::Case::error) scheduleHide(kErrorHideDelay);
  if (status.kind == AppStatus::Case::idle) scheduleHide(kIdleHideDelay);
}

QRect StatusHUDController::panelFrame() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return hudPanelFrame(screen != nullptr ? screen->geometry() : QRect(), position_, style_);
}

void StatusHUDController::takeOffScreen() {
  cancelHide();
  if (panel_) panel_->hide();
}

void StatusHUDController::cancelHide() {
  if (hideTask_) hideTask_->cancel();
  hideTask_.reset();
}

void StatusHUDController::scheduleHide(std::chrono::milliseconds delay) {
  // The guarded pointer becomes null if the controller is destroyed before the delay elapses, and
  // the task then does nothing.
  hideTask_ = scheduler_(delay, [controller = QPointer<StatusHUDController>(this)] {
    if (controller == nullptr) return;
    controller->hideTask_.reset();
    if (controller->panel_) controller->panel_->hide();
  });
}

}  // namespace hushscribe
