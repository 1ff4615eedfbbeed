/*
 * Builds `KeyEvent` values of each of the three event types from a key code and modifier flags,
 * for tests to compare against.
 */
#pragma once

#include <cstdint>

#include "hotkeys/key_event.h"

namespace hushscribe::testing {

inline KeyEvent down(std::uint16_t code, std::uint64_t flags = 0) {
  return {KeyEventType::keyDown, code, flags};
}
inline KeyEvent up(std::uint16_t code, std::uint64_t flags = 0) {
  return {KeyEventType::keyUp, code, flags};
}
// Unlike the other two, a flags change takes no default, because the flags after the change are
// the point of it.
inline KeyEvent changed(std::uint16_t code, std::uint64_t flags) {
  return {KeyEventType::flagsChanged, code, flags};
}

}  // namespace hushscribe::testing
