#pragma once

#include <memory>

#include "insertion/ax_element.h"

namespace hushscribe {

class AtspiFocusTracker;

// The desktop as a whole: its one attribute, "AXFocusedUIElement", is the element with the
// keyboard focus, whichever application it belongs to.
class AtspiSystemWideElement final : public AXElement {
 public:
  // `focus` is null without an accessibility bus.
  explicit AtspiSystemWideElement(std::shared_ptr<AtspiFocusTracker> focus);

  std::optional<AXAttributeValue> copyAttributeValue(std::string_view attribute) const override;
  bool setAttributeValue(std::string_view attribute, const AXAttributeValue& value) override;
  std::optional<bool> isAttributeSettable(std::string_view attribute) const override;
  std::optional<pid_t> pid() const override;
  std::size_t hash() const override;
  bool isEqual(const AXElement& other) const override;

 private:
  std::shared_ptr<AtspiFocusTracker> focus_;
};

}  // namespace hushscribe
