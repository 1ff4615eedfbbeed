#include "platform/linux/accessibility/atspi_focus_tracker.h"

#include "engines/common/logging.h"
#include "platform/linux/accessibility/atspi_call.h"
#include "platform/linux/accessibility/atspi_states.h"

namespace hushscribe {
namespace {

constexpr const char* kFocusEvent = "object:state-changed:focused";
// Deep enough for any toolkit's nesting of a text field inside its window, shallow enough that a
// window with an accessibility tree gone wrong cannot keep the search going.
constexpr int kMaxSearchDepth = 32;
// Containers with more children than this are tables or lists of data, not forms; their
// children cannot hold the focus one by one without the container managing it.
constexpr gint kMaxChildrenSearched = 256;

bool hasLiveState(AtspiAccessible* accessible, AtspiStateType state) {
  return currentState(accessible, state).value_or(false);
}

// Calls `visit(child)` for each child until it returns a non-null element, which it returns.
template <typename Visit>
AtspiAccessible* firstOfChildren(AtspiAccessible* parent, gint limit, Visit visit) {
  AtspiCallError error;
  const gint count = atspi_accessible_get_child_count(parent, error.slot());
  if (error.failed() || count > limit) return nullptr;
  for (gint i = 0; i < count; ++i) {
    const ObjectRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(parent, i, nullptr));
    if (!child) continue;
    if (AtspiAccessible* found = visit(child.get())) return found;
  }
  return nullptr;
}

AtspiAccessible* focusedDescendant(AtspiAccessible* element, int depth) {
  if (hasLiveState(element, ATSPI_STATE_FOCUSED)) {
    return static_cast<AtspiAccessible*>(g_object_ref(element));
  }
  if (depth == kMaxSearchDepth) return nullptr;
  return firstOfChildren(element, kMaxChildrenSearched, [depth](AtspiAccessible* child) {
    return focusedDescendant(child, depth + 1);
  });
}

// The desktop's applications → the window with state ACTIVE → its focused descendant.
AtspiAccessible* focusedInActiveWindow() {
  const ObjectRef<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  return firstOfChildren(desktop.get(), G_MAXINT, [](AtspiAccessible* application) {
    return firstOfChildren(application, kMaxChildrenSearched, [](AtspiAccessible* window) {
      if (!hasLiveState(window, ATSPI_STATE_ACTIVE)) return static_cast<AtspiAccessible*>(nullptr);
      return focusedDescendant(window, 0);
    });
  });
}

}  // namespace

AtspiFocusTracker::AtspiFocusTracker() {
  listener_ = atspi_event_listener_new(&AtspiFocusTracker::onFocusChanged, this, nullptr);
  AtspiCallError error;
  if (!atspi_event_listener_register(listener_, kFocusEvent, error.slot())) {
    logging::logger("Insertion")->warn("Could not listen for focus changes: {}", error.message());
  }
}

AtspiFocusTracker::~AtspiFocusTracker() {
  atspi_event_listener_deregister(listener_, kFocusEvent, nullptr);
  g_object_unref(listener_);
  if (lastFocused_ != nullptr) g_object_unref(lastFocused_);
}

AtspiAccessible* AtspiFocusTracker::focusedElement() {
  if (lastFocused_ != nullptr && hasLiveState(lastFocused_, ATSPI_STATE_FOCUSED)) {
    return static_cast<AtspiAccessible*>(g_object_ref(lastFocused_));
  }
  AtspiAccessible* found = focusedInActiveWindow();
  if (found != nullptr) remember(found);
  return found;
}

void AtspiFocusTracker::onFocusChanged(AtspiEvent* event, void* tracker) {
  if (event->detail1 == 1 && event->source != nullptr) {
    static_cast<AtspiFocusTracker*>(tracker)->remember(event->source);
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void AtspiFocusTracker::remember(AtspiAccessible* accessible) {
  g_object_ref(accessible);
  if (lastFocused_ != nullptr) g_object_unref(lastFocused_);
  lastFocused_ = accessible;
}

}  // namespace hushscribe
