#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "insertion/ax_element.h"

namespace hushscribe {

inline constexpr std::array<std::string_view, 4> textInputRoles = {"AXTextField", "AXTextArea",
                                                                   "AXSearchField", "AXComboBox"};

// Whether text can be put into `element`: editable, of a text input role, with a selection that
// can be read, or with a value that can be written, whichever shows first.
bool isTextInput(const AXElement& element);
// The first text input in breadth-first order among the descendants of `start` (not `start`
// itself), down to five levels below it. An element's hash is its identity, so each hash is looked
// at once even when the tree leads to it twice.
std::shared_ptr<AXElement> findTextInputBelow(const std::shared_ptr<AXElement>& start);
// The nearest of up to six ancestors of `start` that is a text input or has one below it.
std::shared_ptr<AXElement> findTextInputAbove(const std::shared_ptr<AXElement>& start);

}  // namespace hushscribe
