#pragma once

#include <QObject>
#include <QRect>
#include <memory>
#include <string>

#include "ui/hud_delayed_work.h"
#include "ui/hud_panel.h"
#include "ui/hud_window_system.h"
#include "ui/status_indicator.h"

namespace hushscribe {

// The floating status HUD: one panel near a corner or edge of the main screen, created on the
// first update that shows something and then only moved, refilled, shown and hidden. It goes away
// by itself 1 s after an idle status and 2 s after an error; recording and working stay up until
// the next status.
class StatusHUDController final : public QObject, public StatusIndicator {
 public:
  explicit StatusHUDController(DelayedWorkScheduler scheduler = mainQueueScheduler(),
                               HudWindowSystem windowSystem = {});
  ~StatusHUDController() override;

  void configure(HUDPosition position, HUDStyle style) override;
  void update(const AppStatus& status, const std::string& detail, double speechLevel) override;

  // Absent until the first update that shows something.
  HudPanel* panel() const { return panel_.get(); }
  bool hasPendingHide() const { return hideTask_ != nullptr; }
  HUDPosition position() const { return position_; }
  HUDStyle style() const { return style_; }

 private:
  QRect panelFrame() const;
  void takeOffScreen();
  void cancelHide();
  void scheduleHide(std::chrono::milliseconds delay);

  std::unique_ptr<HudPanel> panel_;
  std::unique_ptr<CancellableWork> hideTask_;
  HUDPosition position_ = HUDPosition::bottomLeft;
  HUDStyle style_ = HUDStyle::compact;
  DelayedWorkScheduler scheduler_;
  HudWindowSystem windowSystem_;
};

}  // namespace hushscribe
