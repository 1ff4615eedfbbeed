#pragma once

#include "app/app_model.h"

namespace hushscribe {

// The collaborators of AppModel on the Linux desktop, created in the order the model owns them.
AppModelParts makeLinuxAppParts();

// The test harness of the original platform marks development runs with this variable; our
// integration tests set it too.
bool isDevelopmentMode();

}  // namespace hushscribe
