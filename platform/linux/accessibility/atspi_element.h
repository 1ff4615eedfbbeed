#pragma once

#include <atspi/atspi.h>

#include <string>

#include "insertion/ax_element.h"

namespace hushscribe {

// An element of another application on the accessibility bus. Its identity is the application's
// bus name and the element's object path, taken when it is reached, so that the same element
// reached twice is equal even after its application has gone.
class AtspiElement final : public AXElement {
 public:
  // Takes a reference of its own to `accessible`.
  explicit AtspiElement(AtspiAccessible* accessible);
  ~AtspiElement() override;
  AtspiElement(const AtspiElement&) = delete;
  AtspiElement& operator=(const AtspiElement&) = delete;

  std::optional<AXAttributeValue> copyAttributeValue(std::string_view attribute) const override;
  bool setAttributeValue(std::string_view attribute, const AXAttributeValue& value) override;
  std::optional<bool> isAttributeSettable(std::string_view attribute) const override;
  std::optional<pid_t> pid() const override;
  std::size_t hash() const override;
  bool isEqual(const AXElement& other) const override;

 private:
  std::optional<bool> hasState(AtspiStateType state) const;
  std::optional<AXAttributeValue> role() const;
  std::optional<std::string> objectAttribute(const char* name) const;
  std::optional<AXAttributeValue> children() const;
  std::optional<AXAttributeValue> parent() const;
  bool grabFocus();

  AtspiAccessible* accessible_;
  std::string busName_;
  std::string path_;
};

}  // namespace hushscribe
