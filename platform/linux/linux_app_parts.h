#pragma once

#include <memory>

#include "app/app_model.h"
#include "hotkeys/key_event_sources.h"

namespace hushscribe {

// Which parts the program is composed of: the Linux desktop's, or the do-nothing ones of
// platform/null for everything that touches the desktop.
enum class PlatformChoice { linuxDesktop, null };

// HUSHSCRIBE_PLATFORM=null chooses the do-nothing parts; unset, empty or "linux" the desktop's.
// Any other value is logged and gives the desktop's.
PlatformChoice platformChoiceFromEnvironment();

// The platform's ways of watching the keyboard: made once and shared by the hotkey monitor and the
// settings window's hotkey recorder. The null platform's install nothing.
std::shared_ptr<KeyEventSources> makeKeyEventSources(PlatformChoice platform);

// The collaborators of AppModel, created in the order the model owns them; the hotkey monitor
// watches `keySources`. The null platform is also the development mode: the model's start-up stops
// once its objects exist, and the updater is not started.
AppModelParts makeAppParts(PlatformChoice platform, std::shared_ptr<KeyEventSources> keySources);

}  // namespace hushscribe
