#pragma once

#include <chrono>

namespace hushscribe {

// Whether the sound server (PulseAudio, or PipeWire's PulseAudio server) answers within `timeout`
// and names a default input that can be recorded from. Asks the server about its sources only:
// no capture stream is opened, so nothing on the desktop shows an application listening.
bool hasUsableDefaultInput(std::chrono::milliseconds timeout);

}  // namespace hushscribe
