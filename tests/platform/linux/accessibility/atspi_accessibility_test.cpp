// The accessibility interface against real GTK 3, GTK 4 and Qt 6 windows on the test desktop's
// X server, over an accessibility bus of the tests' own.
#include "platform/linux/accessibility/atspi_accessibility.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/linux/accessibility/private_accessibility_bus.h"
#include "tests/platform/linux/accessibility/test_window.h"
#include "tests/platform/linux/insertion/text_field_window.h"
#include "tests/support/wait_until.h"

namespace hushscribe {
namespace {

using ElementPtr = std::shared_ptr<AXElement>;

// Mixes accented Latin, a dash, two CJK characters and an emoji with a variation selector, so
// UTF-8 and UTF-16 offsets differ. In UTF-16 it is 19 units long, a length the selection test
// relies on.
constexpr const char* kDictated = "naïve café — 東京 🎙️";
// Time limit given to waitUntil while waiting for the focus to settle.
constexpr int kFocusTimeoutMs = 15000;

// What each toolkit's accessibility exposes differs; where one lacks something the inserter
// could use, the test states it here rather than leaving the check out for all.
struct Toolkit {
  // Also names each test instance and goes into the window title.
  const char* name;
  // The program and arguments that start this toolkit's test window.
  QStringList command;
  // Qt 6.4 does not pass a line edit's placeholder to the accessibility bus.
  bool exposesPlaceholder;
  // GTK 4.8 answers a request for the keyboard focus with a refusal.
  bool grabsFocus;
  // The roles of the window's text inputs in order. GTK marks a search entry as no different from
  // other entries, so it is a text field.
  std::vector<std::string> textInputRoles;
};

std::string PrintToString(const Toolkit& toolkit) { return toolkit.name; }

// Gives nullopt both when the attribute cannot be read and when it holds another type than the one
// asked for.
template <typename Value>
std::optional<Value> attribute(const AXElement& element, std::string_view name) {
  const std::optional<AXAttributeValue> value = element.copyAttributeValue(name);
  if (!value || !std::holds_alternative<Value>(*value)) return std::nullopt;
  return std::get<Value>(*value);
}

// The four roles the inserter treats as text inputs.
bool isTextInputRole(const std::string& role) {
  return role == "AXTextField" || role == "AXTextArea" || role == "AXSearchField" ||
         role == "AXComboBox";
}

// Depth-first through "AXChildren" for the first element `matches` accepts.
ElementPtr findDescendant(const ElementPtr& root,
                          const std::function<bool(const AXElement&)>& matches, int depth = 0) {
  // The root is tested first, so a matching root is returned without reading its children.
  if (matches(*root)) return root;
  // Stops 12 levels below the start, which bounds the walk even in a tree that leads back on
  // itself.
  if (depth == 12) return nullptr;
  // An element whose children cannot be read counts as a leaf.
  for (const ElementPtr& child : attribute<std::vector<ElementPtr>>(*root, "AXChildren")
                                     .value_or(std::vector<ElementPtr>{})) {
    if (ElementPtr found = findDescendant(child, matches, depth + 1)) return found;
  }
  return nullptr;
}

// One accessibility bus for all the tests: libatspi connects once per process.
class AccessibilityBusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A bus that is not running fails the environment's setup before any test uses it.
    bus_ = std::make_unique<testing::PrivateAccessibilityBus>();
    ASSERT_TRUE(bus_->isRunning());
  }
  void TearDown() override { bus_.reset(); }

 private:
  std::unique_ptr<testing::PrivateAccessibilityBus> bus_;
};
// gtest takes ownership of the environment and calls its SetUp before the first test and TearDown
// after the last.
[[maybe_unused]] const auto* const kAccessibilityBus =
    ::testing::AddGlobalTestEnvironment(new AccessibilityBusEnvironment);

class AtspiAccessibilityTest : public ::testing::TestWithParam<Toolkit> {
 protected:
  void SetUp() override {
    // Each test opens its own window, titled after the toolkit and test so it can be told apart
    // and found by title.
    window_ = std::make_unique<testing::TestWindow>(GetParam().command, title());
    ASSERT_TRUE(window_->isShown());
  }

  QString title() const {
    return QString("Accessibility %1 %2")
        .arg(GetParam().name, ::testing::UnitTest::GetInstance()->current_test_info()->name())
        .replace('/', ' ');
  }

  ElementPtr focusedElement() {
    // nullptr when the system-wide element reports no focused element or something other than an
    // element.
    return attribute<ElementPtr>(*accessibility_.systemWideElement(), "AXFocusedUIElement")
        .value_or(nullptr);
  }

  // The window opens with its first field, the entry, focused.
  ElementPtr waitForFocusedEntry() {
    // Polls until the focus is an AXTextField owned by this test's window process. On timeout it
    // returns the last element seen, which may be nullptr.
    ElementPtr focused;
    testing::waitUntil(
        [&] {
          focused = focusedElement();
          return focused && focused->pid() == window_->pid() &&
                 attribute<std::string>(*focused, "AXRole") == "AXTextField";
        },
        kFocusTimeoutMs);
    return focused;
  }

  // The ancestor whose parent is the application: toolkits differ in the role they give it.
  static ElementPtr windowOf(const ElementPtr& element) {
    // Climbs AXParent until the parent's role is "AT-SPI:application", giving nullptr if the chain
    // ends first.
    ElementPtr current = element;
    while (current) {
      const ElementPtr parent = attribute<ElementPtr>(*current, "AXParent").value_or(nullptr);
      if (parent && attribute<std::string>(*parent, "AXRole") == "AT-SPI:application") {
        return current;
      }
      current = parent;
    }
    return nullptr;
  }

  // Entry point to the accessibility bus; the focus queries start from its system-wide element.
  AtspiAccessibility accessibility_;
  std::unique_ptr<testing::TestWindow> window_;
};

TEST_P(AtspiAccessibilityTest, TheFocusedEntryIsAnEditableTextFieldWithItsPlaceholder) {
  const ElementPtr entry = waitForFocusedEntry();
  ASSERT_NE(entry, nullptr) << "the focused entry is the system-wide focused element";
  EXPECT_EQ(attribute<bool>(*entry, "AXEditable"), true);
  EXPECT_EQ(attribute<bool>(*entry, "AXFocused"), true);
  // Qt 6 passes no placeholder, so there the attribute must be absent rather than read wrong.
  if (GetParam().exposesPlaceholder) {
    EXPECT_EQ(attribute<std::string>(*entry, "AXPlaceholderValue"), "Say something");
  } else {
    EXPECT_EQ(attribute<std::string>(*entry, "AXPlaceholderValue"), std::nullopt);
  }
  EXPECT_EQ(attribute<std::string>(*entry, "AXValue"), "");
  // The value and selection can be written; the role cannot.
  EXPECT_EQ(entry->isAttributeSettable("AXValue"), true);
  EXPECT_EQ(entry->isAttributeSettable("AXSelectedTextRange"), true);
  EXPECT_EQ(entry->isAttributeSettable("AXRole"), false);
  // Two separate lookups of the focus must compare equal and give the same hash.
  EXPECT_TRUE(entry->isEqual(*focusedElement())) << "reached twice, it is the same element";
  EXPECT_EQ(entry->hash(), focusedElement()->hash());
}

TEST_P(AtspiAccessibilityTest, AValueWrittenIsReadBackByTheBusAndByTheWindowItself) {
  const ElementPtr entry = waitForFocusedEntry();
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->setAttributeValue("AXValue", std::string(kDictated)));
  EXPECT_EQ(attribute<std::string>(*entry, "AXValue"), kDictated);
  // The window reports its own view of the widget, so the bus and the toolkit must agree.
  EXPECT_EQ(window_->report().value("entry").toString(), QString::fromUtf8(kDictated));
}

TEST_P(AtspiAccessibilityTest, SelectionAndCaretAreInUtf16Units) {
  const ElementPtr entry = waitForFocusedEntry();
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->setAttributeValue("AXValue", std::string(kDictated)));

  struct Selection {
    AXRange range;
    const char* selected;
  };
  // Ranges in UTF-16 units of kDictated: "café" at 6 for 4, the CJK pair at 13 for 2, the emoji
  // with its selector at 16 for 3, and the whole text at 0 for 19.
  const Selection selections[] = {
      {{6, 4}, "café"}, {{13, 2}, "東京"}, {{16, 3}, "🎙️"}, {{0, 19}, kDictated}};
  for (const Selection& s : selections) {
    ASSERT_TRUE(entry->setAttributeValue("AXSelectedTextRange", s.range)) << s.selected;
    EXPECT_EQ(attribute<AXRange>(*entry, "AXSelectedTextRange"), s.range) << s.selected;
    EXPECT_EQ(window_->report().value("entrySelected").toString(), QString::fromUtf8(s.selected));
  }
  // Collapsed ranges select nothing: 16 sits before the emoji, 19 at the end, 0 at the start.
  for (const std::int64_t caret : {std::int64_t{16}, std::int64_t{19}, std::int64_t{0}}) {
    ASSERT_TRUE(entry->setAttributeValue("AXSelectedTextRange", AXRange{caret, 0})) << caret;
    EXPECT_EQ(attribute<AXRange>(*entry, "AXSelectedTextRange"), (AXRange{caret, 0})) << caret;
    EXPECT_EQ(window_->report().value("entrySelected").toString(), "") << caret;
  }
}

TEST_P(AtspiAccessibilityTest, TheTextAreaIsFoundFromTheWindowAndTakesTheFocus) {
  const ElementPtr entry = waitForFocusedEntry();
  ASSERT_NE(entry, nullptr);
  // Parents must lead up to the window, and children back down to the same entry.
  const ElementPtr window = windowOf(entry);
  ASSERT_NE(window, nullptr) << "the parents lead from the field to its window";
  EXPECT_NE(findDescendant(window, [&](const AXElement& e) { return e.isEqual(*entry); }), nullptr)
      << "the children lead from the window back to the field";

  const ElementPtr area = findDescendant(window, [](const AXElement& e) {
    return attribute<std::string>(e, "AXRole") == "AXTextArea";
  });
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->isAttributeSettable("AXFocused"), true);
  // Where the toolkit grants the request, accessibility alone moves the focus. GTK 4 refuses, so
  // the window is activated and Tab moves the keyboard from the entry to the area.
  if (GetParam().grabsFocus) {
    ASSERT_TRUE(area->setAttributeValue("AXFocused", true));
  } else {
    EXPECT_FALSE(area->setAttributeValue("AXFocused", true));
    // The toolkit may report its entry focused before the window manager has given the window
    // the keyboard: the key must not go to the window before.
    ASSERT_TRUE(testing::focusWindow(title(), static_cast<pid_t>(window_->pid())));
    ASSERT_EQ(QProcess::execute("xdotool", {"key", "Tab"}), 0) << "the text area is next";
  }
  // Either way the system-wide focus must reach the area, and the entry must stop claiming it.
  EXPECT_TRUE(testing::waitUntil(
      [&] {
        const ElementPtr focused = focusedElement();
        return focused && focused->isEqual(*area);
      },
      kFocusTimeoutMs));
  EXPECT_EQ(attribute<bool>(*entry, "AXFocused"), false);

  // A multi-line value with an emoji must read back unchanged through the bus and through the
  // window.
  ASSERT_TRUE(area->setAttributeValue("AXValue", std::string("first line\nsecond 🎙️")));
  EXPECT_EQ(attribute<std::string>(*area, "AXValue"), "first line\nsecond 🎙️");
  EXPECT_EQ(window_->report().value("area").toString(),
            QString::fromUtf8("first line\nsecond 🎙️"));
}

TEST_P(AtspiAccessibilityTest, OnlyTheWindowsTextFieldsHaveTextInputRoles) {
  const ElementPtr entry = waitForFocusedEntry();
  ASSERT_NE(entry, nullptr);
  const ElementPtr window = windowOf(entry);
  ASSERT_NE(window, nullptr);
  std::vector<std::string> roles;
  // The predicate never matches, so the whole tree is walked down to the depth limit and roles are
  // collected in depth-first order.
  findDescendant(window, [&](const AXElement& e) {
    const std::string role = attribute<std::string>(e, "AXRole").value_or("");
    if (isTextInputRole(role)) roles.push_back(role);
    return false;
  });
  // GTK windows show a third text field, which Qt's window does not.
  EXPECT_EQ(roles, GetParam().textInputRoles);
}

TEST_P(AtspiAccessibilityTest, AnElementOfAnApplicationThatDiedAnswersNothing) {
  const ElementPtr entry = waitForFocusedEntry();
  ASSERT_NE(entry, nullptr);
  // Once the process is gone, every read must give nullopt, every write false and the process id
  // nothing.
  window_->kill();

  for (const char* name : {"AXRole", "AXEditable", "AXFocused", "AXValue", "AXSelectedTextRange",
                           "AXPlaceholderValue", "AXChildren", "AXParent"}) {
    EXPECT_EQ(entry->copyAttributeValue(name), std::nullopt) << name;
  }
  EXPECT_FALSE(entry->setAttributeValue("AXValue", std::string("lost")));
  EXPECT_FALSE(entry->setAttributeValue("AXSelectedTextRange", AXRange{0, 0}));
  EXPECT_FALSE(entry->setAttributeValue("AXFocused", true));
  EXPECT_EQ(entry->isAttributeSettable("AXValue"), std::nullopt);
  EXPECT_EQ(entry->pid(), std::nullopt);
  // The focus may be nowhere or elsewhere, but never on the dead entry.
  const ElementPtr focused = focusedElement();
  EXPECT_TRUE(focused == nullptr || !focused->isEqual(*entry));
}

// Each test runs once per toolkit. The last argument names each instance after its toolkit.
INSTANTIATE_TEST_SUITE_P(
    Toolkits, AtspiAccessibilityTest,
    ::testing::Values(
        Toolkit{"Gtk3",
                {HUSHSCRIBE_GTK3_WINDOW},
                true,
                true,
                {"AXTextField", "AXTextArea", "AXTextField"}},
        Toolkit{"Gtk4",
                {HUSHSCRIBE_GTK4_WINDOW},
                true,
                false,
                {"AXTextField", "AXTextArea", "AXTextField"}},
        Toolkit{"Qt6", {HUSHSCRIBE_QT_WINDOW}, false, true, {"AXTextField", "AXTextArea"}}),
    [](const ::testing::TestParamInfo<Toolkit>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hushscribe
