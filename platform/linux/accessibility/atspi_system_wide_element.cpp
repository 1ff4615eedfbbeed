#include "platform/linux/accessibility/atspi_system_wide_element.h"

#include "platform/linux/accessibility/atspi_call.h"
#include "platform/linux/accessibility/atspi_element.h"
#include "platform/linux/accessibility/atspi_focus_tracker.h"

namespace hushscribe {

AtspiSystemWideElement::AtspiSystemWideElement(std::shared_ptr<AtspiFocusTracker> focus)
    : focus_(std::move(focus)) {}

std::optional<AXAttributeValue> AtspiSystemWideElement::copyAttributeValue(
    std::string_view attribute) const {
  if (attribute != "AXFocusedUIElement" || !focus_) return std::nullopt;
  const ObjectRef<AtspiAccessible> focused(focus_->focusedElement());
  if (!focused) return std::nullopt;
  return AXAttributeValue(
      std::shared_ptr<AXElement>(std::make_shared<AtspiElement>(focused.get())));
}

bool AtspiSystemWideElement::setAttributeValue(std::string_view, const AXAttributeValue&) {
  return false;
}

std::optional<bool> AtspiSystemWideElement::isAttributeSettable(std::string_view) const {
  return false;
}

std::optional<pid_t> AtspiSystemWideElement::pid() const { return std::nullopt; }

// There is one desktop: every system-wide element is the same element.
std::size_t AtspiSystemWideElement::hash() const { return 0; }

bool AtspiSystemWideElement::isEqual(const AXElement& other) const {
  return dynamic_cast<const AtspiSystemWideElement*>(&other) != nullptr;
}

}  // namespace hushscribe
