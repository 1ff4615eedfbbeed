#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <vector>

#include "hotkeys/hotkey_binding.h"
#include "platform/linux/keyboard/linux_key_codes.h"
#include "platform/linux/keyboard/linux_key_event_sources.h"
#include "tests/platform/linux/keyboard/key_event_printing.h"
#include "tests/platform/linux/keyboard/key_events.h"

namespace hushscribe {

namespace {

using testing::changed;
using testing::down;
using testing::up;

constexpr auto kControlOption = modifier::control | modifier::option;

// One of our windows with a text field holding the focus, and keys typed into it the way the
// window system delivers them: to the window, which hands them to the field.
class QtLocalKeyMonitorTest : public ::testing::Test {
 protected:
  QtLocalKeyMonitorTest() {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
  }

  // Sees every key and swallows those of `swallowed`.
  void startMonitor(std::uint16_t swallowed = 0xFFFF) {
    monitor = sources.addLocalMonitor([this, swallowed](const KeyEvent& event) {
      seen.push_back(event);
      return event.keyCode == swallowed;
    });
    ASSERT_NE(monitor, nullptr);
  }

  void type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window.windowHandle(), key, modifiers);
  }

  QWidget window;
  QLineEdit* field = new QLineEdit(&window);
  LinuxKeyEventSources sources;
  std::unique_ptr<KeyEventSource> monitor;
  std::vector<KeyEvent> seen;
};

TEST_F(QtLocalKeyMonitorTest, SeesEachKeyOnceWithTheModifiersAfterIt) {
  startMonitor();
  type(Qt::Key_A);
  type(Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier);

  EXPECT_EQ(seen, (std::vector<KeyEvent>{down(0), up(0), changed(59, modifier::control),
                                         changed(58, kControlOption), down(49, kControlOption),
                                         up(49, kControlOption), changed(58, modifier::control),
                                         changed(59, 0)}));
}

// Control went down while another application had the focus: the window system still knows it.
TEST_F(QtLocalKeyMonitorTest, ModifiersPressedElsewhereCount) {
  startMonitor();
  QTest::simulateEvent(window.windowHandle(), true, Qt::Key_A, Qt::ControlModifier, {}, false);

  EXPECT_EQ(seen, (std::vector<KeyEvent>{down(0, modifier::control)}));
}

TEST_F(QtLocalKeyMonitorTest, SwallowedKeysNeverReachTheField) {
  startMonitor(/*swallowed=*/7);  // X
  type(Qt::Key_A);
  type(Qt::Key_X);
  type(Qt::Key_B);

  EXPECT_EQ(field->text(), "ab");
  EXPECT_EQ(seen, (std::vector<KeyEvent>{down(0), up(0), down(7), up(7), down(11), up(11)}));
}

TEST_F(QtLocalKeyMonitorTest, CanBeDestroyedByItsOwnFilter) {
  monitor = sources.addLocalMonitor([this](const KeyEvent& event) {
    seen.push_back(event);
    monitor.reset();
    return true;
  });
  type(Qt::Key_A);
  type(Qt::Key_B);

  EXPECT_EQ(monitor, nullptr);
  EXPECT_EQ(seen, (std::vector<KeyEvent>{down(0)}));
  EXPECT_EQ(field->text(), "b");
}

// Headless platforms give no native scan codes: the key is found from Qt's name for it.
TEST_F(QtLocalKeyMonitorTest, NamesKeysWithoutScanCodesByTheirPlaceOnTheKeyboard) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    KeyEvent expected;
  };
  const Case cases[] = {
      {Qt::Key_Q, Qt::NoModifier, down(12)},
      {Qt::Key_7, Qt::NoModifier, down(26)},
      {Qt::Key_QuoteLeft, Qt::NoModifier, down(50)},
      {Qt::Key_Return, Qt::NoModifier, down(36)},
      {Qt::Key_Backspace, Qt::NoModifier, down(51)},
      {Qt::Key_Delete, Qt::NoModifier, down(117)},
      {Qt::Key_F1, Qt::NoModifier, down(122)},
      {Qt::Key_F12, Qt::NoModifier, down(111)},
      {Qt::Key_PageDown, Qt::NoModifier, down(121)},
      {Qt::Key_Left, Qt::NoModifier, down(123)},
      {Qt::Key_7, Qt::KeypadModifier, down(89, numericPadFlag)},
      {Qt::Key_Enter, Qt::KeypadModifier, down(76, numericPadFlag)},
      {Qt::Key_Plus, Qt::KeypadModifier, down(69, numericPadFlag)},
      {Qt::Key_Comma, Qt::ShiftModifier, down(43, modifier::shift)},
  };
  startMonitor();
  for (const auto& c : cases) {
    seen.clear();
    type(c.key, c.modifiers);
    const auto keyDown = std::ranges::find(seen, KeyEventType::keyDown, &KeyEvent::type);
    ASSERT_NE(keyDown, seen.end()) << QTest::toString(c.key);
    EXPECT_EQ(*keyDown, c.expected) << QTest::toString(c.key);
  }
}

TEST_F(QtLocalKeyMonitorTest, KeysWithoutAPlaceGoThroughUnseen) {
  startMonitor();
  type(Qt::Key_Exclam, Qt::ShiftModifier);
  type(Qt::Key_Launch0);

  EXPECT_EQ(seen, (std::vector<KeyEvent>{changed(56, modifier::shift), changed(56, 0)}));
  EXPECT_EQ(field->text(), "!");
}

}  // namespace
}  // namespace hushscribe
