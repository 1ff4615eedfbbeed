#pragma once

#include <atspi/atspi.h>

namespace hushscribe {

// Knows which element has the keyboard focus on the desktop. Applications announce focus changes
// on the accessibility bus; the tracker remembers the last element that announced gaining it and
// checks that it still holds it when asked. Where no announcement has arrived (the application
// gained the focus before the tracker started) or the remembered element lost it, the active
// window is searched. Announcements are delivered by the thread's GLib main context, which Qt's
// event loop runs on the main thread.
class AtspiFocusTracker {
 public:
  AtspiFocusTracker();
  ~AtspiFocusTracker();
  AtspiFocusTracker(const AtspiFocusTracker&) = delete;
  AtspiFocusTracker& operator=(const AtspiFocusTracker&) = delete;

  // A new reference to the focused element, or null when there is none or it cannot be told.
  AtspiAccessible* focusedElement();

 private:
  static void onFocusChanged(AtspiEvent* event, void* tracker);
  void remember(AtspiAccessible* accessible);

  AtspiEventListener* listener_ = nullptr;
  AtspiAccessible* lastFocused_ = nullptr;
};

}  // namespace hushscribe
