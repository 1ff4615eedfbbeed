/*
 * Answers accessibility questions for one AT-SPI object. Each attribute name maps to a libatspi
 * call or to helpers for states, text and roles. Every request is synchronous on the bus, and an
 * error or a missing interface becomes nothing or false. Identity rests on the bus name and object
 * path copied at construction, so hash and isEqual need no bus call. Children and parents come
 * back as new AtspiElement objects, each holding its own reference.
 */
#include "platform/linux/accessibility/atspi_element.h"

#include <functional>

#include "platform/linux/accessibility/atspi_call.h"
#include "platform/linux/accessibility/atspi_role.h"
#include "platform/linux/accessibility/atspi_states.h"
#include "platform/linux/accessibility/atspi_text_attributes.h"

namespace hushscribe {
namespace {

std::string orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Whether the element implements an interface, given the reference its getter returned.
template <typename Interface>
bool offers(Interface* interface) {
  // The getter hands over a reference the caller owns. Wrapping it in ObjectRef releases it at
  // once, keeping only whether it was non-null.
  return ObjectRef<Interface>(interface) != nullptr;
}

template <typename Value>
std::optional<AXAttributeValue> widen(std::optional<Value> value) {
  if (!value) return std::nullopt;
  // Lifts a typed optional into the attribute variant, keeping absence as absence.
  return AXAttributeValue(std::move(*value));
}

}  // namespace

// g_object_ref returns its argument, so the element keeps a reference of its own, which the
// destructor drops.
AtspiElement::AtspiElement(AtspiAccessible* accessible)
    : accessible_(static_cast<AtspiAccessible*>(g_object_ref(accessible))) {
  const AtspiObject* object = ATSPI_OBJECT(accessible);
  // An object with no application gets an empty bus name, leaving the path to carry its identity.
  busName_ = object->app != nullptr ? orEmpty(object->app->bus_name) : "";
  path_ = orEmpty(object->path);
}

AtspiElement::~AtspiElement() { g_object_unref(accessible_); }

std::optional<AXAttributeValue> AtspiElement::copyAttributeValue(std::string_view attribute) const {
  // Names not handled here, such as "AXFocusedUIElement", answer nothing.
  if (attribute == "AXRole") return role();
  if (attribute == "AXEditable") return widen(hasState(ATSPI_STATE_EDITABLE));
  if (attribute == "AXFocused") return widen(hasState(ATSPI_STATE_FOCUSED));
  if (attribute == "AXValue") return widen(readTextValue(accessible_));
  if (attribute == "AXSelectedTextRange") return widen(readSelectedRange(accessible_));
  if (attribute == "AXPlaceholderValue") return widen(objectAttribute("placeholder-text"));
  if (attribute == "AXChildren") return children();
  if (attribute == "AXParent") return parent();
  return std::nullopt;
}

bool AtspiElement::setAttributeValue(std::string_view attribute, const AXAttributeValue& value) {
  if (attribute == "AXValue") {
    const auto* text = std::get_if<std::string>(&value);
    return text != nullptr && writeTextValue(accessible_, *text);
  }
  if (attribute == "AXSelectedTextRange") {
    const auto* range = std::get_if<AXRange>(&value);
    return range != nullptr && writeSelectedRange(accessible_, *range);
  }
  if (attribute == "AXFocused") {
    // Focus can be taken, not given away to nowhere.
    const auto* focused = std::get_if<bool>(&value);
    // Writing false is refused. True succeeds only when the component interface accepts the focus
    // grab.
    return focused != nullptr && *focused && grabFocus();
  }
  return false;
}

std::optional<bool> AtspiElement::isAttributeSettable(std::string_view attribute) const {
  if (attribute == "AXValue") {
    const std::optional<bool> editable = hasState(ATSPI_STATE_EDITABLE);
    if (!editable) return std::nullopt;
    // An unreadable state set makes the question fail. A readable one answers settable only when
    // EDITABLE is set and the editable-text interface exists.
    return *editable && offers(atspi_accessible_get_editable_text_iface(accessible_));
  }
  if (attribute == "AXSelectedTextRange") {
    // Asked of an element whose states cannot be read, the question itself fails.
    if (!hasState(ATSPI_STATE_EDITABLE)) return std::nullopt;
    // Here EDITABLE need only be readable, not set; the answer is whether the text interface
    // exists.
    return offers(atspi_accessible_get_text_iface(accessible_));
  }
  if (attribute == "AXFocused") {
    const std::optional<bool> focusable = hasState(ATSPI_STATE_FOCUSABLE);
    if (!focusable) return std::nullopt;
    return *focusable && offers(atspi_accessible_get_component_iface(accessible_));
  }
  return false;
}

std::optional<pid_t> AtspiElement::pid() const {
  AtspiCallError error;
  const guint process = atspi_accessible_get_process_id(accessible_, error.slot());
  // A process id of 0 counts as unknown, like a failed call.
  if (error.failed() || process == 0) return std::nullopt;
  return static_cast<pid_t>(process);
}

std::size_t AtspiElement::hash() const {
  const std::hash<std::string> hashOf;
  // Built only from the two strings isEqual compares, so equal elements always hash alike.
  return hashOf(busName_) ^ (hashOf(path_) * 31);
}

bool AtspiElement::isEqual(const AXElement& other) const {
  // An element of another AXElement implementation is never equal to this one.
  const auto* element = dynamic_cast<const AtspiElement*>(&other);
  return element != nullptr && element->busName_ == busName_ && element->path_ == path_;
}

std::optional<bool> AtspiElement::hasState(AtspiStateType state) const {
  return currentState(accessible_, state);
}

std::optional<AXAttributeValue> AtspiElement::role() const {
  // libatspi may answer the role from its cache even for an application that has quit; the
  // states, read afresh, tell that it has gone.
  atspi_accessible_clear_cache(accessible_);
  AtspiCallError error;
  const AtspiRole atspiRole = atspi_accessible_get_role(accessible_, error.slot());
  const ObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible_));
  // The role error is checked only after the state set has been requested. A missing state set or
  // the DEFUNCT state also means the element is gone.
  if (error.failed() || !states || atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) {
    return std::nullopt;
  }
  const std::optional<std::string> xmlRoles = objectAttribute("xml-roles");
  // An "xml-roles" attribute containing "searchbox" tells the role mapping that the element is a
  // search field.
  const bool search = xmlRoles && xmlRoles->find("searchbox") != std::string::npos;
  return axRoleName(atspiRole, states.get(), search);
}

std::optional<std::string> AtspiElement::objectAttribute(const char* name) const {
  AtspiCallError error;
  GHashTable* attributes = atspi_accessible_get_attributes(accessible_, error.slot());
  // A failed call or a missing table gives nothing. A table without `name` also gives nothing, but
  // the table is still released.
  if (error.failed() || attributes == nullptr) return std::nullopt;
  const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name));
  std::optional<std::string> found;
  if (value != nullptr) found = value;
  g_hash_table_unref(attributes);
  return found;
}

std::optional<AXAttributeValue> AtspiElement::children() const {
  AtspiCallError error;
  const gint count = atspi_accessible_get_child_count(accessible_, error.slot());
  // A negative count is treated as failure.
  if (error.failed() || count < 0) return std::nullopt;
  std::vector<std::shared_ptr<AXElement>> elements;
  for (gint i = 0; i < count; ++i) {
    const ObjectRef<AtspiAccessible> child(
        atspi_accessible_get_child_at_index(accessible_, i, error.slot()));
    // One failing child fails the whole list, so no partial list is answered. A null child without
    // an error is skipped.
    if (error.failed()) return std::nullopt;
    // The new AtspiElement takes its own reference before ObjectRef drops the getter's reference
    // at the end of the iteration.
    if (child) elements.push_back(std::make_shared<AtspiElement>(child.get()));
  }
  return AXAttributeValue(std::move(elements));
}

std::optional<AXAttributeValue> AtspiElement::parent() const {
  AtspiCallError error;
  const ObjectRef<AtspiAccessible> found(atspi_accessible_get_parent(accessible_, error.slot()));
  if (error.failed() || !found) return std::nullopt;
  return AXAttributeValue(std::shared_ptr<AXElement>(std::make_shared<AtspiElement>(found.get())));
}

bool AtspiElement::grabFocus() {
  const ObjectRef<AtspiComponent> component(atspi_accessible_get_component_iface(accessible_));
  // Without a component interface the focus cannot be requested.
  if (!component) return false;
  AtspiCallError error;
  const gboolean taken = atspi_component_grab_focus(component.get(), error.slot());
  // Success needs both no error and a true answer from the application.
  return !error.failed() && taken;
}

}  // namespace hushscribe
