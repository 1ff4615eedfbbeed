#pragma once

#include <memory>

#include "app/login_item_service.h"
#include "app/permissions_service.h"
#include "audio/audio_recorder.h"
#include "hotkeys/key_event_sources.h"
#include "insertion/pasteboard.h"
#include "insertion/text_inserter.h"
#include "ui/status_indicator.h"

namespace hushscribe {

// The parts of the program that touch the desktop, in a form that touches nothing: the whole set
// for headless runs (HUSHSCRIBE_PLATFORM=null), and on the Linux desktop the parts whose Linux
// implementations are not part of this build yet. Each says plainly that it is unavailable: a
// failing operation reports why, a query answers no, and what watches the desktop installs
// nothing.
std::unique_ptr<TextInserter> makeNullInserter();
// No way of watching the keyboard can be installed; bringing the application forward does nothing.
std::shared_ptr<KeyEventSources> makeNullKeyEventSources();
std::unique_ptr<StatusIndicator> makeNullHud();
// Every recording fails to start, as on a machine without a microphone.
std::unique_ptr<AudioRecorder> makeNullRecorder();
// Neither the microphone nor accessibility is granted, and asking changes nothing.
std::unique_ptr<PermissionsService> makeNullPermissions();
// Never enabled; enabling throws.
std::unique_ptr<LoginItemService> makeNullLoginItems();
// Drops whatever it is given: nothing else on a headless run could paste it.
std::unique_ptr<Pasteboard> makeNullPasteboard();

}  // namespace hushscribe
