#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "insertion/ax_element.h"
#include "insertion/insertion_waits.h"
#include "insertion/pasteboard.h"
#include "insertion/synthetic_keyboard.h"
#include "insertion/text_inserter.h"

namespace hushscribe {

// Puts transcripts into other applications' text inputs through their accessibility elements and
// synthetic keystrokes. The keyboard and the accessibility interface must outlive the inserter;
// the pasteboard must outlive the event loop, since a paste puts the earlier clipboard contents
// back half a second later, possibly after the inserter is gone.
class AccessibilityTextInserter final : public TextInserter {
 public:
  AccessibilityTextInserter(AccessibilityInterface& accessibility, SyntheticKeyboard& keyboard,
                            Pasteboard& pasteboard,
                            std::unique_ptr<InsertionWaits> waits = makeEventLoopWaits());

  std::optional<TextInsertionTarget> captureTarget() override;
  bool insertByTyping(const std::string& text, const TextInsertionTarget& target) override;
  bool insertByReplacingValue(const std::string& text, const TextInsertionTarget& target) override;
  bool insertByPasting(const std::string& text, const TextInsertionTarget& target) override;

 private:
  // A route whose delivery changed the field without showing the text there; the routes after
  // it leave that insertion alone rather than put the text in a second time.
  struct SpoiledInsertion {
    std::shared_ptr<AXElement> element;
    std::string text;
  };
  using Delivery = std::function<bool(const std::string&, AXElement&)>;

  bool insertChecked(const std::string& text, const TextInsertionTarget& target, bool waitForField,
                     const Delivery& deliver);
  bool awaitText(AXElement& element, const std::string& before, const std::string& text,
                 const std::function<bool()>& showsText);
  bool holdsFocus(AXElement& element);
  bool type(const std::string& text, AXElement& element);
  bool replaceValue(const std::string& text, AXElement& element);
  bool paste(const std::string& text, AXElement& element);
  bool isSpoiled(const std::string& text, const AXElement& element) const;

  AccessibilityInterface& accessibility_;
  SyntheticKeyboard& keyboard_;
  Pasteboard& pasteboard_;
  std::unique_ptr<InsertionWaits> waits_;
  std::optional<SpoiledInsertion> spoiled_;
};

}  // namespace hushscribe
