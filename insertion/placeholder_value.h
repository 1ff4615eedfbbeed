#pragma once

#include <array>
#include <string>
#include <string_view>

#include "insertion/ax_element.h"

namespace hushscribe {

// Prompts that some chat applications keep as the field's real value rather than as a
// placeholder; a transcript replaces them whole instead of landing beside them.
inline constexpr std::array<std::string_view, 3> replaceEntireValuePlaceholders = {
    "Ask for follow-up changes", "Reply", "Reply to Claude"};

// Whether `value` is only a prompt shown in the empty field `element`: one of the prompts above
// or the element's own "AXPlaceholderValue", equal ignoring case or as the value's beginning.
bool isPlaceholderValue(const std::string& value, const AXElement& element);

}  // namespace hushscribe
