#pragma once

#include <sys/types.h>

#include <string_view>

namespace hushscribe {

// Key strokes made up by the program and delivered as if typed. Both answer false when the
// stroke cannot be made or delivered (also when the keyboard focus no longer belongs to the
// process `pid`, where the desktop can only deliver to the focused window).
class SyntheticKeyboard {
 public:
  virtual ~SyntheticKeyboard() = default;

  // A key-down and a key-up that carry one Unicode scalar (one or two UTF-16 code units), to the
  // process `pid`, or to the whole desktop when `pid` is 0.
  virtual bool postCharacter(std::u16string_view codeUnits, pid_t pid) = 0;
  // The paste shortcut (Control+V on Linux) to the process `pid`.
  virtual bool postPasteShortcut(pid_t pid) = 0;
};

}  // namespace hushscribe
