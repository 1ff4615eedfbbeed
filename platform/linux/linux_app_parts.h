#pragma once

#include "app/app_model.h"

namespace hushscribe {

// Which parts the program is composed of: the Linux desktop's, or the do-nothing ones of
// platform/null for everything that touches the desktop.
enum class PlatformChoice { linuxDesktop, null };

// HUSHSCRIBE_PLATFORM=null chooses the do-nothing parts; unset, empty or "linux" the desktop's.
// Any other value is logged and gives the desktop's.
PlatformChoice platformChoiceFromEnvironment();

// The collaborators of AppModel, created in the order the model owns them. The null platform is
// also the development mode: the model's start-up stops once its objects exist, and the updater
// is not started.
AppModelParts makeAppParts(PlatformChoice platform);

}  // namespace hushscribe
