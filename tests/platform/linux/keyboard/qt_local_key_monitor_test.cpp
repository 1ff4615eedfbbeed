/*
 * Tests the local monitor of `LinuxKeyEventSources` on Qt key events sent to one of our own
 * windows, where a `QLineEdit` has the focus. The fixture builds and activates the window.
 * `startMonitor` installs a filter that records each translated `KeyEvent` into `seen`. `type`
 * clicks a key on the window handle. A filter result of true swallows the key, so the field never
 * gets it. The tests cover the order of modifier events, modifiers already held, swallowing, a
 * monitor destroyed from its own filter, finding keys by name when there is no scan code, and keys
 * with no virtual code.
 */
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
#include "tests/hotkeys/key_event_builders.h"
#include "tests/platform/linux/keyboard/key_event_printing.h"

namespace hushscribe {

namespace {

using testing::flagsChanged;
using testing::keyDown;
using testing::keyUp;

// The flags while both Control and Alt (mapped to option) are held.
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
    // The filter returns true only for the `swallowed` code. The default 0xFFFF matches none of
    // the virtual codes these tests type, so by default nothing is swallowed.
    monitor = sources.addLocalMonitor([this, swallowed](const KeyEvent& event) {
      seen.push_back(event);
      return event.keyCode == swallowed;
    });
    ASSERT_NE(monitor, nullptr);
  }

  void type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The click goes to the window rather than the field, so the monitor sees it on the window's
    // path to the field.
    QTest::keyClick(window.windowHandle(), key, modifiers);
  }

  QWidget window;
  QLineEdit* field = new QLineEdit(&window);
  LinuxKeyEventSources sources;
  // The monitor lives as long as this pointer; one test resets it from inside its own filter.
  std::unique_ptr<KeyEventSource> monitor;
  std::vector<KeyEvent> seen;
};

TEST_F(QtLocalKeyMonitorTest, SeesEachKeyOnceWithTheModifiersAfterIt) {
  startMonitor();
  type(Qt::Key_A);
  type(Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier);

  // QTest presses the modifiers before Space and releases them in reverse order. Each modifier
  // event carries the flags after it: Control (59) gives control, Alt (58) adds option, releasing
  // Alt leaves control, and releasing Control leaves 0.
  EXPECT_EQ(seen,
            (std::vector<KeyEvent>{keyDown(0), keyUp(0), flagsChanged(59, modifier::control),
                                   flagsChanged(58, kControlOption), keyDown(49, kControlOption),
                                   keyUp(49, kControlOption), flagsChanged(58, modifier::control),
                                   flagsChanged(59, 0)}));
}

// Control went down while another application had the focus: the window system still knows it.
TEST_F(QtLocalKeyMonitorTest, ModifiersPressedElsewhereCount) {
  startMonitor();
  // Only a press of A with the Control modifier state is sent, with no Control key event, so no
  // flagsChanged appears and the key-down still carries control.
  QTest::simulateEvent(window.windowHandle(), true, Qt::Key_A, Qt::ControlModifier, {}, false);

  EXPECT_EQ(seen, (std::vector<KeyEvent>{keyDown(0, modifier::control)}));
}

TEST_F(QtLocalKeyMonitorTest, SwallowedKeysNeverReachTheField) {
  // 7 is the virtual code the key table gives X.
  startMonitor(/*swallowed=*/7);  // X
  type(Qt::Key_A);
  type(Qt::Key_X);
  type(Qt::Key_B);

  EXPECT_EQ(field->text(), "ab");
  // The swallowed X still shows up in `seen`, both down and up; only the field misses it.
  EXPECT_EQ(seen, (std::vector<KeyEvent>{keyDown(0), keyUp(0), keyDown(7), keyUp(7), keyDown(11),
                                         keyUp(11)}));
}

TEST_F(QtLocalKeyMonitorTest, CanBeDestroyedByItsOwnFilter) {
  // The first event destroys the monitor, and the true result swallows A. B then reaches the field
  // with no filter left to see it.
  monitor = sources.addLocalMonitor([this](const KeyEvent& event) {
    seen.push_back(event);
    monitor.reset();
    return true;
  });
  type(Qt::Key_A);
  type(Qt::Key_B);

  EXPECT_EQ(monitor, nullptr);
  EXPECT_EQ(seen, (std::vector<KeyEvent>{keyDown(0)}));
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
      {Qt::Key_Q, Qt::NoModifier, keyDown(12)},
      {Qt::Key_7, Qt::NoModifier, keyDown(26)},
      {Qt::Key_QuoteLeft, Qt::NoModifier, keyDown(50)},
      {Qt::Key_Return, Qt::NoModifier, keyDown(36)},
      {Qt::Key_Backspace, Qt::NoModifier, keyDown(51)},
      {Qt::Key_Delete, Qt::NoModifier, keyDown(117)},
      {Qt::Key_F1, Qt::NoModifier, keyDown(122)},
      {Qt::Key_F12, Qt::NoModifier, keyDown(111)},
      {Qt::Key_PageDown, Qt::NoModifier, keyDown(121)},
      {Qt::Key_Left, Qt::NoModifier, keyDown(123)},
      {Qt::Key_7, Qt::KeypadModifier, keyDown(89, numericPadFlag)},
      {Qt::Key_Enter, Qt::KeypadModifier, keyDown(76, numericPadFlag)},
      {Qt::Key_Plus, Qt::KeypadModifier, keyDown(69, numericPadFlag)},
      {Qt::Key_Comma, Qt::ShiftModifier, keyDown(43, modifier::shift)},
  };
  startMonitor();
  for (const auto& c : cases) {
    seen.clear();
    type(c.key, c.modifiers);
    // Modifier keys may add flagsChanged events ahead of the key, so the check takes the first
    // key-down.
    const auto firstDown = std::ranges::find(seen, KeyEventType::keyDown, &KeyEvent::type);
    ASSERT_NE(firstDown, seen.end()) << QTest::toString(c.key);
    EXPECT_EQ(*firstDown, c.expected) << QTest::toString(c.key);
  }
}

// "!" and Launch0 have no virtual code, so only Shift's own flagsChanged pair is seen, and the
// unswallowed "!" still reaches the field.
TEST_F(QtLocalKeyMonitorTest, KeysWithoutAPlaceGoThroughUnseen) {
  startMonitor();
  type(Qt::Key_Exclam, Qt::ShiftModifier);
  type(Qt::Key_Launch0);

  EXPECT_EQ(seen, (std::vector<KeyEvent>{flagsChanged(56, modifier::shift), flagsChanged(56, 0)}));
  EXPECT_EQ(field->text(), "!");
}

}  // namespace
}  // namespace hushscribe
