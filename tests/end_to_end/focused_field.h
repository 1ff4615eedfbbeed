#pragma once

#include <optional>
#include <string>

#include "insertion/text_inserter.h"
#include "tests/platform/linux/insertion/text_field_window.h"

namespace hushscribe::testing {

// Gives `window` the keyboard focus and waits until this process's accessibility sees the focus
// in its entry: the field the program should type into. Nothing when it never does.
std::optional<TextInsertionTarget> focusedEntry(TextInserter& inserter, TextFieldWindow& window,
                                                int timeoutMs);

// The field's text as the accessibility bus reports it; empty when it does not answer.
std::string fieldText(const TextInsertionTarget& field);

}  // namespace hushscribe::testing
