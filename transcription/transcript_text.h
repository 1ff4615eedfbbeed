#pragma once

#include <string>
#include <string_view>

namespace hushscribe {

// The text without white space and line breaks at either end.
std::string trimmedText(std::string_view text);

}  // namespace hushscribe
