#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "insertion/ax_element.h"

namespace hushscribe {

inline constexpr std::string_view focusedElementAttribute = "AXFocusedUIElement";
inline constexpr std::string_view editableAttribute = "AXEditable";
inline constexpr std::string_view roleAttribute = "AXRole";
inline constexpr std::string_view selectedTextRangeAttribute = "AXSelectedTextRange";
inline constexpr std::string_view valueAttribute = "AXValue";
inline constexpr std::string_view placeholderValueAttribute = "AXPlaceholderValue";
inline constexpr std::string_view childrenAttribute = "AXChildren";
inline constexpr std::string_view parentAttribute = "AXParent";
inline constexpr std::string_view focusedAttribute = "AXFocused";

// Typed reads: an attribute that cannot be read, or holds another kind of value, is absent.
std::optional<std::string> readString(const AXElement& element, std::string_view attribute);
std::optional<bool> readBool(const AXElement& element, std::string_view attribute);
std::optional<AXRange> readSelectedRange(const AXElement& element);
std::shared_ptr<AXElement> readElement(const AXElement& element, std::string_view attribute);
std::vector<std::shared_ptr<AXElement>> readChildren(const AXElement& element);

// Some applications drop the first caret move after their value changed, so it is written twice.
void placeCaret(AXElement& element, std::int64_t position);
// Selects the whole of `value` (the element's current value); fails for an empty value.
bool selectEntireValue(AXElement& element, const std::string& value);

}  // namespace hushscribe
