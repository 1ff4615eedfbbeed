#pragma once

#include <ostream>

#include "hotkeys/key_event.h"

namespace hushscribe {

// How GoogleTest shows a key event in a failure, instead of its bytes.
inline void PrintTo(const KeyEvent& event, std::ostream* out) {
  *out << "{type " << int(event.type) << ", key " << event.keyCode << ", flags 0x" << std::hex
       << event.modifierFlags << std::dec << "}";
}

}  // namespace hushscribe
