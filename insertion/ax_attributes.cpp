/*
 * Typed accessors over AXElement attributes. Each reader copies the attribute and returns it only
 * when its variant holds the expected type, so a missing attribute and one of another type both
 * read as absent.
 */
#include "insertion/ax_attributes.h"

#include "insertion/utf16_text.h"

namespace hushscribe {

namespace {

template <typename T>
std::optional<T> readAs(const AXElement& element, std::string_view attribute) {
  const auto value = element.copyAttributeValue(attribute);
  if (!value) return std::nullopt;
  if (const auto* typed = std::get_if<T>(&*value)) return *typed;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> readString(const AXElement& element, std::string_view attribute) {
  return readAs<std::string>(element, attribute);
}

std::optional<bool> readBool(const AXElement& element, std::string_view attribute) {
  return readAs<bool>(element, attribute);
}

std::optional<AXRange> readSelectedRange(const AXElement& element) {
  return readAs<AXRange>(element, selectedTextRangeAttribute);
}

std::shared_ptr<AXElement> readElement(const AXElement& element, std::string_view attribute) {
  // A missing element reads as a null pointer rather than an empty optional, so callers test the
  // pointer.
  return readAs<std::shared_ptr<AXElement>>(element, attribute).value_or(nullptr);
}

std::vector<std::shared_ptr<AXElement>> readChildren(const AXElement& element) {
  using Elements = std::vector<std::shared_ptr<AXElement>>;
  // No children, or a value that is not a list, gives an empty vector.
  return readAs<Elements>(element, childrenAttribute).value_or(Elements{});
}

void placeCaret(AXElement& element, std::int64_t position) {
  const AXRange caret{position, 0};
  element.setAttributeValue(selectedTextRangeAttribute, caret);
  element.setAttributeValue(selectedTextRangeAttribute, caret);
}

bool selectEntireValue(AXElement& element, const std::string& value) {
  const std::int64_t length = utf16Length(value);
  // An empty value selects nothing and returns false without touching the element.
  if (length <= 0) return false;
  return element.setAttributeValue(selectedTextRangeAttribute, AXRange{0, length});
}

}  // namespace hushscribe
