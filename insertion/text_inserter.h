#pragma once

#include <memory>
#include <optional>
#include <string>

#include "insertion/ax_element.h"

namespace hushscribe {

// The text input that receives one dictation, captured when its recording starts.
struct TextInsertionTarget {
  std::shared_ptr<AXElement> element;
};

// Finds the focused text input and puts a transcript into it. Every call runs on the main
// thread, throws nothing and answers success or failure.
class TextInserter {
 public:
  virtual ~TextInserter() = default;

  virtual std::optional<TextInsertionTarget> captureTarget() = 0;
  virtual bool insertByTyping(const std::string& text, const TextInsertionTarget& target) = 0;
  virtual bool insertByReplacingValue(const std::string& text,
                                      const TextInsertionTarget& target) = 0;
  // The last resort: a paste keystroke, with the previous clipboard contents put back afterwards.
  virtual bool insertByPasting(const std::string& text, const TextInsertionTarget& target) = 0;
};

}  // namespace hushscribe
