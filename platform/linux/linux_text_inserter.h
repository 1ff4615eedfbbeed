#pragma once

#include <memory>

#include "insertion/text_inserter.h"

namespace hushscribe {

// The text inserter of the Linux desktop: the fields through the accessibility bus, keystrokes
// through XTest, pastes through the desktop clipboard. Create it on the thread that runs the Qt
// event loop.
std::unique_ptr<TextInserter> makeLinuxTextInserter();

}  // namespace hushscribe
