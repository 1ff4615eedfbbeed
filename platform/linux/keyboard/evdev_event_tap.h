#pragma once

#include <filesystem>
#include <memory>

#include "hotkeys/key_event_sources.h"

namespace hushscribe {

// The event tap of the Linux desktop: every evdev keyboard in `devicesFolder` the user may read
// (which takes membership of the "input" group), read on the main thread with one modifier state
// for all of them, keyboards plugged in later included and unplugged ones let go of. Keys are
// only observed: no device is grabbed.
//
// Nothing when no keyboard can be opened; hot-plugging is then not watched either, as the
// interface wants a source that cannot be installed to fail silently rather than wait.
std::unique_ptr<KeyEventSource> createEvdevEventTap(
    KeyEventHandler handler, const std::filesystem::path& devicesFolder = "/dev/input");

}  // namespace hushscribe
