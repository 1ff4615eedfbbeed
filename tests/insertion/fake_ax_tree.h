#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "insertion/ax_attributes.h"
#include "insertion/ax_element.h"
#include "insertion/insertion_waits.h"
#include "insertion/pasteboard.h"
#include "insertion/synthetic_keyboard.h"
#include "insertion/utf16_text.h"

namespace hushscribe::testing {

class FakeTree;

// An element of another application: attributes that can be read unless marked unreadable, writes
// that are logged and then refused, ignored or applied, children held below and a parent above.
class FakeElement final : public AXElement, public std::enable_shared_from_this<FakeElement> {
 public:
  FakeElement(FakeTree& tree, std::size_t hash) : tree_(tree), hash_(hash) {}

  std::optional<AXAttributeValue> copyAttributeValue(std::string_view attribute) const override {
    if (unreadable.contains(attribute)) return std::nullopt;
    if (attribute == childrenAttribute) {
      return std::vector<std::shared_ptr<AXElement>>(children.begin(), children.end());
    }
    if (attribute == parentAttribute) {
      if (auto above = parent.lock()) return std::shared_ptr<AXElement>(std::move(above));
      return std::nullopt;
    }
    const auto found = attributes.find(attribute);
    if (found == attributes.end()) return std::nullopt;
    return found->second;
  }

  bool setAttributeValue(std::string_view attribute, const AXAttributeValue& value) override;

  std::optional<bool> isAttributeSettable(std::string_view attribute) const override {
    const auto found = settable.find(attribute);
    if (found == settable.end()) return std::nullopt;
    return found->second;
  }

  std::optional<pid_t> pid() const override { return processId; }
  std::size_t hash() const override { return hash_; }
  bool isEqual(const AXElement& other) const override { return this == &other; }

  std::optional<std::string> value() const { return readString(*this, valueAttribute); }
  std::vector<AXAttributeValue> writesTo(std::string_view attribute) const {
    std::vector<AXAttributeValue> found;
    for (const auto& [name, value] : writes) {
      if (name == attribute) found.push_back(value);
    }
    return found;
  }

  std::map<std::string, AXAttributeValue, std::less<>> attributes;
  // What isAttributeSettable answers; an attribute missing here makes the question fail.
  std::map<std::string, bool, std::less<>> settable;
  std::set<std::string, std::less<>> unreadable;
  std::set<std::string, std::less<>> refusedWrites;
  // Accepted, but the element stays as it was.
  std::set<std::string, std::less<>> ignoredWrites;
  // How the application shows a value written to it.
  std::function<std::string(const std::string&)> showWrittenValue = [](const std::string& v) {
    return v;
  };
  std::optional<pid_t> processId = 4242;
  std::vector<std::pair<std::string, AXAttributeValue>> writes;
  std::vector<std::shared_ptr<FakeElement>> children;
  std::weak_ptr<FakeElement> parent;

 private:
  FakeTree& tree_;
  std::size_t hash_;
};

// The desktop's elements; the system-wide element's "AXFocusedUIElement" is the focused one, and
// writing true to an element's "AXFocused" moves the focus there.
class FakeTree final : public AccessibilityInterface {
  std::size_t nextHash_ = 1;

 public:
  FakeTree() : systemWide(add()) {}

  std::shared_ptr<AXElement> systemWideElement() override { return systemWide; }

  std::shared_ptr<FakeElement> add() { return std::make_shared<FakeElement>(*this, nextHash_++); }
  // A text field showing `value` with the caret at its end.
  std::shared_ptr<FakeElement> addField(const std::string& value) {
    auto field = add();
    field->attributes["AXRole"] = std::string("AXTextField");
    field->attributes["AXValue"] = value;
    field->attributes["AXSelectedTextRange"] = AXRange{utf16Length(value), 0};
    return field;
  }
  std::shared_ptr<FakeElement> addChild(const std::shared_ptr<FakeElement>& parent) {
    auto child = add();
    child->parent = parent;
    parent->children.push_back(child);
    return child;
  }
  void focus(const std::shared_ptr<FakeElement>& element) {
    systemWide->attributes["AXFocusedUIElement"] = std::shared_ptr<AXElement>(element);
  }
  std::shared_ptr<FakeElement> focused() const {
    const auto element = readElement(*systemWide, focusedElementAttribute);
    return std::dynamic_pointer_cast<FakeElement>(element);
  }

  std::shared_ptr<FakeElement> systemWide;
};

inline bool FakeElement::setAttributeValue(std::string_view attribute,
                                           const AXAttributeValue& value) {
  writes.emplace_back(std::string(attribute), value);
  if (refusedWrites.contains(attribute)) return false;
  if (ignoredWrites.contains(attribute)) return true;
  if (attribute == focusedAttribute && value == AXAttributeValue(true)) {
    tree_.focus(shared_from_this());
  } else if (attribute == valueAttribute && std::holds_alternative<std::string>(value)) {
    attributes[std::string(attribute)] = showWrittenValue(std::get<std::string>(value));
  } else {
    attributes[std::string(attribute)] = value;
  }
  return true;
}

// Puts text into the focused field as its application would on a keystroke: in place of the
// selection, with the caret after it, whether or not it lets others read them.
inline void typeIntoFocused(FakeTree& tree, const std::string& text) {
  const auto field = tree.focused();
  if (!field) return;
  const auto value = field->attributes.find("AXValue");
  const auto selection = field->attributes.find("AXSelectedTextRange");
  if (value == field->attributes.end() || selection == field->attributes.end()) return;
  const auto* shown = std::get_if<std::string>(&value->second);
  const auto* selected = std::get_if<AXRange>(&selection->second);
  if (!shown || !selected) return;
  if (const auto replaced = replaceRange(*shown, *selected, text)) {
    field->attributes["AXValue"] = *replaced;
    field->attributes["AXSelectedTextRange"] = AXRange{selected->location + utf16Length(text), 0};
  }
}

class FakePasteboard final : public Pasteboard {
 public:
  void clearContents() override {
    calls.push_back("clear");
    contents.clear();
  }
  void setString(const std::string& text) override {
    calls.push_back("set");
    contents = {{{"text/plain;charset=utf-8", text}}};
  }
  std::vector<Item> items() const override { return contents; }
  void writeItems(const std::vector<Item>& items) override {
    calls.push_back("write");
    contents = items;
  }

  std::vector<Item> contents;
  std::vector<std::string> calls;
};

// Records every stroke; unless `reachesField` is off, a character lands in the focused field and
// a paste puts the clipboard's text there.
class FakeKeyboard final : public SyntheticKeyboard {
 public:
  FakeKeyboard(FakeTree& tree, FakePasteboard& pasteboard) : tree_(tree), pasteboard_(pasteboard) {}

  bool postCharacter(std::u16string_view codeUnits, pid_t pid) override {
    if (charactersDelivered && characters.size() >= *charactersDelivered) return false;
    characters.emplace_back(codeUnits, pid);
    if (!reachesField) return true;
    const std::string character =
        QString::fromStdU16String(std::u16string(codeUnits)).toStdString();
    if (keysPerWait) {
      inFlight_.push_back(character);
    } else {
      typeIntoFocused(tree_, character);
    }
    return true;
  }

  // With `keysPerWait` set, typed keys are on their way until time passes, a few at a time.
  void letTimePass() {
    for (std::size_t key = 0; keysPerWait && key < *keysPerWait && !inFlight_.empty(); ++key) {
      typeIntoFocused(tree_, inFlight_.front());
      inFlight_.pop_front();
    }
  }
  bool postPasteShortcut(pid_t pid) override {
    pastes.push_back(pid);
    if (!pasteWorks) return false;
    if (reachesField && !pasteboard_.contents.empty()) {
      typeIntoFocused(tree_, pasteboard_.contents.front().front().second);
    }
    return true;
  }

  std::string typedText() const {
    std::u16string units;
    for (const auto& [character, pid] : characters) units += character;
    return QString::fromStdU16String(units).toStdString();
  }

  std::vector<std::pair<std::u16string, pid_t>> characters;
  std::vector<pid_t> pastes;
  bool reachesField = true;
  bool pasteWorks = true;
  // Strokes after this many fail.
  std::optional<std::size_t> charactersDelivered;
  std::optional<std::size_t> keysPerWait;

 private:
  FakeTree& tree_;
  FakePasteboard& pasteboard_;
  std::deque<std::string> inFlight_;
};

// Time passes only in waits: scheduled tasks run when the test says, and a wait lets the
// keyboard's keys in flight arrive, then looks once.
class ManualWaits final : public InsertionWaits {
 public:
  struct Scheduled {
    std::chrono::milliseconds delay;
    std::function<void()> task;
  };
  ManualWaits(std::vector<Scheduled>& scheduled, FakeKeyboard& keyboard)
      : scheduled_(scheduled), keyboard_(keyboard) {}

  void runLater(std::chrono::milliseconds delay, std::function<void()> task) override {
    scheduled_.push_back({delay, std::move(task)});
  }
  bool waitUntil(const std::function<bool()>& settled) override {
    keyboard_.letTimePass();
    return settled();
  }

 private:
  std::vector<Scheduled>& scheduled_;
  FakeKeyboard& keyboard_;
};

}  // namespace hushscribe::testing
