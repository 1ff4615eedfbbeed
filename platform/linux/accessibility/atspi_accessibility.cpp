#include "platform/linux/accessibility/atspi_accessibility.h"

#include <atspi/atspi.h>

#include "engines/common/logging.h"
#include "platform/linux/accessibility/atspi_focus_tracker.h"
#include "platform/linux/accessibility/atspi_system_wide_element.h"

namespace hushscribe {

AtspiAccessibility::AtspiAccessibility() {
  // 0: connected now; 1: connected before, by an earlier instance. libatspi cannot be shut down
  // and started again within one process, so it stays connected for the process's life.
  const int result = atspi_init();
  if (result != 0 && result != 1) {
    logging::logger("Insertion")->warn("The accessibility bus cannot be reached ({})", result);
    return;
  }
  focus_ = std::make_shared<AtspiFocusTracker>();
}

AtspiAccessibility::~AtspiAccessibility() = default;

std::shared_ptr<AXElement> AtspiAccessibility::systemWideElement() {
  return std::make_shared<AtspiSystemWideElement>(focus_);
}

}  // namespace hushscribe
