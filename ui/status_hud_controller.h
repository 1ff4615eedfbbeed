#pragma once

#include <string>

#include "ui/app_status.h"
#include "ui/hud_appearance.h"

namespace hushscribe {

// The floating status indicator.
class StatusHUDController {
 public:
  virtual ~StatusHUDController() = default;

  virtual void configure(HUDPosition position, HUDStyle style) = 0;
  // speechLevel is the live microphone level from 0 to 1, drawn by the waveform style.
  virtual void update(const AppStatus& status, const std::string& detail, double speechLevel) = 0;
};

}  // namespace hushscribe
