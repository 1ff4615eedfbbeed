#pragma once

#include <memory>

#include "hotkeys/key_event_sources.h"

namespace hushscribe {

// The keys typed into this application's own windows, seen by an event filter on the application
// object before any window or widget handles them; the filter may swallow them. Nothing without
// an application object.
std::unique_ptr<KeyEventSource> createQtLocalKeyMonitor(KeyEventFilter filter);

}  // namespace hushscribe
