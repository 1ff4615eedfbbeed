#pragma once

#include <atspi/atspi.h>

#include <optional>

namespace hushscribe {

// Whether the element is in `state` now. libatspi would otherwise answer from what it cached when
// the element was first seen, and states such as FOCUSED must be the application's current
// ones. Nothing when the states cannot be read or the element's application has gone.
std::optional<bool> currentState(AtspiAccessible* accessible, AtspiStateType state);

}  // namespace hushscribe
