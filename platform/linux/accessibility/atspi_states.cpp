#include "platform/linux/accessibility/atspi_states.h"

#include "platform/linux/accessibility/atspi_call.h"

namespace hushscribe {

std::optional<bool> currentState(AtspiAccessible* accessible, AtspiStateType state) {
  atspi_accessible_clear_cache(accessible);
  const ObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
  if (!states || atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) return std::nullopt;
  return atspi_state_set_contains(states.get(), state) != FALSE;
}

}  // namespace hushscribe
