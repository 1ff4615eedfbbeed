#pragma once

#include <cstdint>
#include <string>

namespace hushscribe {

// The name printed on a key of a US keyboard, by virtual key code: "Space", "F1", "A", "'" ...;
// "Key " and the code for keys without a name.
std::string keyName(std::uint16_t keyCode);

}  // namespace hushscribe
