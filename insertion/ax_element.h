#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hushscribe {

class AXElement;

// A selection in a text: location and length in UTF-16 code units. A location of -1 means none.
struct AXRange {
  std::int64_t location = 0;
  std::int64_t length = 0;

  friend bool operator==(const AXRange&, const AXRange&) = default;
};

// The value of an accessibility attribute, of the kinds the inserter reads and writes: "AXRole",
// "AXValue" and "AXPlaceholderValue" are strings, "AXEditable" and "AXFocused" booleans,
// "AXSelectedTextRange" a range, "AXFocusedUIElement" and "AXParent" an element, "AXChildren" a
// list of elements.
using AXAttributeValue = std::variant<std::string, bool, AXRange, std::shared_ptr<AXElement>,
                                      std::vector<std::shared_ptr<AXElement>>>;

// One user-interface element of another application (or the system-wide element), as the
// accessibility interface exposes it. Every call is a synchronous request to the application
// that owns the element and answers nothing or false when it fails; none throws.
class AXElement {
 public:
  virtual ~AXElement() = default;

  // Nothing when the attribute cannot be read.
  virtual std::optional<AXAttributeValue> copyAttributeValue(std::string_view attribute) const = 0;
  // Whether the application accepted the write.
  virtual bool setAttributeValue(std::string_view attribute, const AXAttributeValue& value) = 0;
  // Nothing when the question itself fails.
  virtual std::optional<bool> isAttributeSettable(std::string_view attribute) const = 0;
  // The process that owns the element; nothing when it cannot be told.
  virtual std::optional<pid_t> pid() const = 0;
  // Elements that are equal have equal hashes; the same element reached twice is equal.
  virtual std::size_t hash() const = 0;
  virtual bool isEqual(const AXElement& other) const = 0;
};

// The way into the accessibility interface.
class AccessibilityInterface {
 public:
  virtual ~AccessibilityInterface() = default;

  // The element whose "AXFocusedUIElement" is the element with the keyboard focus.
  virtual std::shared_ptr<AXElement> systemWideElement() = 0;
};

}  // namespace hushscribe
