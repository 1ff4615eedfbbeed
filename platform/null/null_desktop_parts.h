#pragma once

#include "app/app_model.h"

namespace hushscribe {

// Stand-ins for the collaborators whose Linux implementations are not part of this build yet.
// Each says plainly that it is unavailable: a failing operation reports why, a query answers no,
// and a monitor that cannot be installed does nothing.
std::unique_ptr<AccessibilityTextInserter> makeUnavailableInserter();
std::unique_ptr<FnHotkeyMonitor> makeUnavailableHotkeyMonitor();
std::unique_ptr<StatusHUDController> makeUnavailableHUD();
std::shared_ptr<Transcriber> makeUnavailableTranscriber(ModelChoice choice);

}  // namespace hushscribe
