/*
 * Checks which accessibility elements count as text inputs, and which element captureTarget picks
 * from the fake desktop's focus. isTextInput is tested one sign at a time. The capture tests build
 * trees with FakeTree, focus one element, and expect one of four results: the focused input
 * itself, the shallowest input within five levels below it, an input below one of up to six
 * ancestors, or a text-input ancestor. Elements are told apart by hash, so two elements sharing
 * one hash are looked at only once.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "insertion/text_input_search.h"
#include "tests/insertion/inserter_fixture.h"

namespace hushscribe::testing {
namespace {

TEST(TextInput, AnyOneSignOfTakingTextIsEnough) {
  struct Case {
    std::string name;
    std::function<void(FakeElement&)> setUp;
    bool textInput;
  };
  // Each sign must have the right type and spelling: AXEditable counts only as a boolean true,
  // roles match case-sensitively, and any AXSelectedTextRange counts whatever its value.
  const std::vector<Case> cases = {
      {"nothing", [](FakeElement&) {}, false},
      {"editable", [](FakeElement& e) { e.attributes["AXEditable"] = true; }, true},
      {"not editable", [](FakeElement& e) { e.attributes["AXEditable"] = false; }, false},
      {"editable as text", [](FakeElement& e) { e.attributes["AXEditable"] = std::string("yes"); },
       false},
      {"text field", [](FakeElement& e) { e.attributes["AXRole"] = std::string("AXTextField"); },
       true},
      {"text area", [](FakeElement& e) { e.attributes["AXRole"] = std::string("AXTextArea"); },
       true},
      {"search field",
       [](FakeElement& e) { e.attributes["AXRole"] = std::string("AXSearchField"); }, true},
      {"combo box", [](FakeElement& e) { e.attributes["AXRole"] = std::string("AXComboBox"); },
       true},
      {"button", [](FakeElement& e) { e.attributes["AXRole"] = std::string("AXButton"); }, false},
      {"role in other case",
       [](FakeElement& e) { e.attributes["AXRole"] = std::string("axtextfield"); }, false},
      {"selection of any kind",
       [](FakeElement& e) { e.attributes["AXSelectedTextRange"] = std::string("odd"); }, true},
      {"settable value", [](FakeElement& e) { e.settable["AXValue"] = true; }, true},
      {"value not settable", [](FakeElement& e) { e.settable["AXValue"] = false; }, false},
      {"other attribute settable", [](FakeElement& e) { e.settable["AXRole"] = true; }, false},
  };
  for (const auto& c : cases) {
    FakeTree tree;
    const auto element = tree.add();
    c.setUp(*element);
    EXPECT_EQ(isTextInput(*element), c.textInput) << c.name;
  }
}

class CaptureTarget : public InserterTest {
 protected:
  // A chain of `depth` plain elements below `top`; answers the deepest.
  std::shared_ptr<FakeElement> chainBelow(std::shared_ptr<FakeElement> top, int depth) {
    // Each step hangs a new plain child under the last one, so depth 0 returns top unchanged.
    for (int level = 0; level < depth; ++level) top = tree.addChild(top);
    return top;
  }
  std::shared_ptr<AXElement> captured() {
    const auto target = inserter->captureTarget();
    // A missing target and a target without an element both become null for comparison.
    return target ? target->element : nullptr;
  }
};

TEST_F(CaptureTarget, TakesTheFocusedTextInputItself) {
  const auto field = tree.addField("");
  // This editable child must not be chosen, because the focused field itself already counts.
  const auto inner = tree.addChild(field);
  inner->attributes["AXEditable"] = true;
  tree.focus(field);
  EXPECT_EQ(captured(), field);

  // A group role with AXEditable still counts, so editability alone is enough.
  const auto editableGroup = tree.add();
  editableGroup->attributes["AXRole"] = std::string("AXGroup");
  editableGroup->attributes["AXEditable"] = true;
  tree.focus(editableGroup);
  EXPECT_EQ(captured(), editableGroup);
}

TEST_F(CaptureTarget, CapturesNothingWithoutAFocusedElement) {
  EXPECT_EQ(captured(), nullptr);
  // A focused attribute that holds something other than an element gives no target.
  tree.systemWide->attributes["AXFocusedUIElement"] = std::string("not an element");
  EXPECT_EQ(captured(), nullptr);
}

TEST_F(CaptureTarget, SearchesBelowTheFocusedElementFiveLevelsDeep) {
  for (int depth = 1; depth <= 6; ++depth) {
    const auto container = tree.add();
    // depth - 1 plain levels plus the area puts it depth levels below the container: depth 5 is
    // found, depth 6 is not.
    const auto area = tree.addChild(chainBelow(container, depth - 1));
    area->attributes["AXRole"] = std::string("AXTextArea");
    tree.focus(container);
    EXPECT_EQ(captured(), depth <= 5 ? area : nullptr) << "text area " << depth << " levels down";
  }
}

TEST_F(CaptureTarget, TakesTheShallowestTextInputBelowFirstInChildOrder) {
  const auto container = tree.add();
  const auto deepBranch = tree.addChild(container);
  const auto deep = tree.addChild(deepBranch);
  deep->attributes["AXEditable"] = true;
  // first is added after deepBranch, so the expected result shows that direct children are checked
  // before any grandchild, in child order.
  const auto first = tree.addChild(container);
  first->settable["AXValue"] = true;
  const auto second = tree.addChild(container);
  second->attributes["AXEditable"] = true;
  tree.focus(container);
  EXPECT_EQ(captured(), first);
}

TEST_F(CaptureTarget, LooksAtEachHashOnce) {
  const auto container = tree.add();
  // This second element shares the container's hash, so it counts as already seen, its editability
  // is never checked, and nothing is captured.
  const auto twin = std::make_shared<FakeElement>(tree, container->hash());
  twin->attributes["AXEditable"] = true;
  container->children.push_back(twin);
  tree.focus(container);
  EXPECT_EQ(captured(), nullptr);
}

TEST_F(CaptureTarget, SearchesUpToSixAncestorsAndBelowEachOfThem) {
  for (int generations = 1; generations <= 7; ++generations) {
    const auto top = tree.add();
    const auto ancestor = chainBelow(top, 1);
    // The field is the ancestor's child and focused sits `generations` levels below the ancestor,
    // so it is found only by walking up that many parents: 6 succeeds, 7 does not.
    const auto focused = chainBelow(ancestor, generations);
    const auto field = tree.addChild(ancestor);
    field->attributes["AXRole"] = std::string("AXSearchField");
    tree.focus(focused);
    EXPECT_EQ(captured(), generations <= 6 ? field : nullptr)
        << "field beside an ancestor " << generations << " generations up";
  }
}

TEST_F(CaptureTarget, TakesATextInputAncestor) {
  const auto area = tree.addField("Hello");
  // Three plain levels below a text field, so the upward walk reaches the field itself.
  const auto focused = chainBelow(area, 3);
  tree.focus(focused);
  EXPECT_EQ(captured(), area);
}

}  // namespace
}  // namespace hushscribe::testing
