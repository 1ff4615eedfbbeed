#pragma once

#include <atspi/atspi.h>

#include <optional>
#include <string>

#include "insertion/ax_element.h"

namespace hushscribe {

// "AXValue" and "AXSelectedTextRange" of an element with AT-SPI's Text and EditableText
// interfaces. Nothing or false when the element lacks the interface or the call fails.

std::optional<std::string> readTextValue(AtspiAccessible* accessible);
bool writeTextValue(AtspiAccessible* accessible, const std::string& value);

// The first selection, else the caret with length 0; in UTF-16 units.
std::optional<AXRange> readSelectedRange(AtspiAccessible* accessible);
// Length 0 places the caret, any other length selects.
bool writeSelectedRange(AtspiAccessible* accessible, const AXRange& range);

}  // namespace hushscribe
