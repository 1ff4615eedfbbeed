#pragma once

#include <string>

#include "ui/app_status.h"
#include "ui/hud_appearance.h"

namespace hushscribe {

// What the application model shows its status on while the user works elsewhere: the floating
// status HUD on a desktop, nothing on a headless run.
class StatusIndicator {
 public:
  virtual ~StatusIndicator() = default;

  virtual void configure(HUDPosition position, HUDStyle style) = 0;
  // speechLevel is the live microphone level from 0 to 1, drawn by the waveform style.
  virtual void update(const AppStatus& status, const std::string& detail, double speechLevel) = 0;
};

}  // namespace hushscribe
