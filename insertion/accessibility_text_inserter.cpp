#include "insertion/accessibility_text_inserter.h"

#include <chrono>
#include <utility>
#include <vector>

#include "insertion/ax_attributes.h"
#include "insertion/placeholder_value.h"
#include "insertion/text_input_search.h"
#include "insertion/utf16_text.h"

namespace hushscribe {

namespace {

// Long enough for the field's application to have read the clipboard after the paste keystroke.
constexpr std::chrono::milliseconds kClipboardRestoreDelay{500};

void restoreClipboard(Pasteboard& pasteboard, const std::vector<Pasteboard::Item>& snapshot) {
  pasteboard.clearContents();
  if (snapshot.empty()) return;
  pasteboard.writeItems(snapshot);
}

bool spliceValue(AXElement& element, const std::string& value, AXRange range,
                 const std::string& text) {
  const auto replaced = replaceRange(value, range, text);
  if (!replaced || !element.setAttributeValue(valueAttribute, *replaced)) return false;
  placeCaret(element, range.location + utf16Length(text));
  return true;
}

}  // namespace

AccessibilityTextInserter::AccessibilityTextInserter(AccessibilityInterface& accessibility,
                                                     SyntheticKeyboard& keyboard,
                                                     Pasteboard& pasteboard,
                                                     std::unique_ptr<InsertionWaits> waits)
    : accessibility_(accessibility),
      keyboard_(keyboard),
      pasteboard_(pasteboard),
      waits_(std::move(waits)) {}

std::optional<TextInsertionTarget> AccessibilityTextInserter::captureTarget() {
  const auto systemWide = accessibility_.systemWideElement();
  if (!systemWide) return std::nullopt;
  const auto focused = readElement(*systemWide, focusedElementAttribute);
  if (!focused) return std::nullopt;
  if (isTextInput(*focused)) return TextInsertionTarget{focused};
  if (auto below = findTextInputBelow(focused)) return TextInsertionTarget{std::move(below)};
  if (auto above = findTextInputAbove(focused)) return TextInsertionTarget{std::move(above)};
  return std::nullopt;
}

bool AccessibilityTextInserter::insertByTyping(const std::string& text,
                                               const TextInsertionTarget& target) {
  // Typing is always the first route of an insertion, so it starts afresh.
  spoiled_.reset();
  return insertChecked(text, target, true, [this](const std::string& t, AXElement& element) {
    return type(t, element);
  });
}

bool AccessibilityTextInserter::insertByReplacingValue(const std::string& text,
                                                       const TextInsertionTarget& target) {
  return insertChecked(text, target, false, [this](const std::string& t, AXElement& element) {
    return replaceValue(t, element);
  });
}

bool AccessibilityTextInserter::insertByPasting(const std::string& text,
                                                const TextInsertionTarget& target) {
  return insertChecked(text, target, true, [this](const std::string& t, AXElement& element) {
    return paste(t, element);
  });
}

// A route's own answer is trusted only where the field's value cannot be read before and after
// it. Where it can, the route succeeded when the field shows the text in place of one stretch of
// what it showed before. A field that shows no change at all lets the next route try. A field
// that changed some other way (keystrokes lost halfway, text rewritten) counts as a failure and
// the later routes of this insertion do nothing, so no part of the text lands twice.
bool AccessibilityTextInserter::insertChecked(const std::string& text,
                                              const TextInsertionTarget& target, bool waitForField,
                                              const Delivery& deliver) {
  if (!target.element || isSpoiled(text, *target.element)) return false;
  AXElement& element = *target.element;
  const auto before = readString(element, valueAttribute);
  const bool reported = deliver(text, element);
  if (!before) return reported;
  const auto showsText = [&] {
    const auto now = readString(element, valueAttribute);
    return now && showsReplacement(*before, *now, text);
  };
  if (waitForField ? awaitText(element, *before, text, showsText) : showsText()) return true;
  const auto after = readString(element, valueAttribute);
  if (!after) return reported;
  if (*after != *before) spoiled_ = SpoiledInsertion{target.element, text};
  return false;
}

// Keystrokes still on their way show as a field that keeps changing: each change earns another
// wait, so a long text on a busy machine is not called lost (and its last keys left to land in the
// next dictation) while it is still arriving. Every further wait must see at least one more key.
bool AccessibilityTextInserter::awaitText(AXElement& element, const std::string& before,
                                          const std::string& text,
                                          const std::function<bool()>& showsText) {
  std::string seen = before;
  for (std::size_t wait = 0; wait <= utf16Scalars(text).size(); ++wait) {
    if (waits_->waitUntil(showsText)) return true;
    auto now = readString(element, valueAttribute);
    if (!now || *now == seen) return false;
    seen = std::move(*now);
  }
  return false;
}

bool AccessibilityTextInserter::isSpoiled(const std::string& text, const AXElement& element) const {
  return spoiled_ && spoiled_->text == text && spoiled_->element->isEqual(element);
}

// Keystrokes go to whatever holds the focus in the field's window. A field that lost the focus
// and cannot take it back (GTK 4 refuses focus requests over the accessibility bus) gets none:
// they would land in the field the user moved to, and the next route would then put the text in
// a second time.
bool AccessibilityTextInserter::holdsFocus(AXElement& element) {
  const auto isFocused = [&] {
    const auto systemWide = accessibility_.systemWideElement();
    const auto focused = systemWide ? readElement(*systemWide, focusedElementAttribute) : nullptr;
    return focused && focused->isEqual(element);
  };
  if (isFocused()) return true;
  element.setAttributeValue(focusedAttribute, true);
  return waits_->waitUntil(isFocused);
}

bool AccessibilityTextInserter::type(const std::string& text, AXElement& element) {
  if (!holdsFocus(element)) return false;
  const auto selection = readSelectedRange(element);
  if (!selection || selection->length <= 0) {
    const auto value = readString(element, valueAttribute);
    const bool placeholderSelected =
        value && isPlaceholderValue(*value, element) && selectEntireValue(element, *value);
    if (!placeholderSelected && !readSelectedRange(element)) return false;
  }
  const pid_t pid = element.pid().value_or(0);
  for (const std::u16string& scalar : utf16Scalars(text)) {
    if (!keyboard_.postCharacter(scalar, pid)) return false;
  }
  return true;
}

bool AccessibilityTextInserter::replaceValue(const std::string& text, AXElement& element) {
  const auto value = readString(element, valueAttribute);
  if (!value) return false;
  auto range = readSelectedRange(element);
  if (!range || range->length < 1) {
    range = isPlaceholderValue(*value, element) ? AXRange{0, utf16Length(*value)}
                                                : readSelectedRange(element);
    if (!range) return false;
  }
  return spliceValue(element, *value, *range, text);
}

bool AccessibilityTextInserter::paste(const std::string& text, AXElement& element) {
  const auto pid = element.pid();
  if (!pid || *pid < 1 || !holdsFocus(element)) return false;
  auto snapshot = pasteboard_.items();
  pasteboard_.clearContents();
  pasteboard_.setString(text);
  if (!keyboard_.postPasteShortcut(*pid)) {
    restoreClipboard(pasteboard_, snapshot);
    return false;
  }
  waits_->runLater(kClipboardRestoreDelay,
                   [&pasteboard = pasteboard_, snapshot = std::move(snapshot)] {
                     restoreClipboard(pasteboard, snapshot);
                   });
  return true;
}

}  // namespace hushscribe
