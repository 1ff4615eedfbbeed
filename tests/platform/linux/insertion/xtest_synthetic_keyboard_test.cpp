#include "platform/linux/xtest_synthetic_keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include "tests/platform/linux/insertion/text_field_window.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/wait_until.h"

// After Qt: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>

namespace hushscribe {
namespace {

using testing::ScopedEnvironment;
using testing::TextFieldWindow;
using testing::Toolkit;
using testing::waitUntil;

// Shifted and unshifted keys, Latin-1 beyond ASCII, a dash and ideographs that no key of the
// keyboard gives, and a character outside the BMP followed by a combining variation selector.
const std::u16string kDictation = u"Ready? \"Yes\" (100%): naïve café — 東京 🎙️";

// Longer than typing pauses before the keys are emptied again, shorter than the wait for a window
// to catch up.
constexpr auto kStoppedWindowTime = std::chrono::milliseconds(800);

// The whole keyboard mapping, as any client of the server reads it.
std::vector<KeySym> keyboardMapping() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  int minKeyCode = 0;
  int maxKeyCode = 0;
  XDisplayKeycodes(display, &minKeyCode, &maxKeyCode);
  int perKeyCode = 0;
  KeySym* keySyms =
      XGetKeyboardMapping(display, KeyCode(minKeyCode), maxKeyCode - minKeyCode + 1, &perKeyCode);
  std::vector<KeySym> mapping(keySyms, keySyms + (maxKeyCode - minKeyCode + 1) * perKeyCode);
  XFree(keySyms);
  XCloseDisplay(display);
  return mapping;
}

// One scalar at a time, as the inserter types.
bool typeEach(SyntheticKeyboard& keyboard, std::u16string_view text, pid_t pid) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t units = (text[i] >= 0xD800 && text[i] <= 0xDBFF) ? 2 : 1;
    if (!keyboard.postCharacter(text.substr(i, units), pid)) return false;
    i += units;
  }
  return true;
}

class XTestSyntheticKeyboardTest : public ::testing::TestWithParam<Toolkit> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the X server of scripts/test";
    ASSERT_TRUE(window.shown());
    ASSERT_TRUE(window.focus());
  }

  bool windowShows(const QString& expected) {
    return waitUntil([&] { return window.text() == expected; });
  }

  TextFieldWindow window{GetParam(),
                         QString("Hushscribe typing into ") + testing::toolkitName(GetParam())};
  XTestSyntheticKeyboard keyboard;
};

TEST_P(XTestSyntheticKeyboardTest, EveryCharacterArrivesAndTheKeyboardIsLeftAsItWas) {
  const std::vector<KeySym> mappingBefore = keyboardMapping();
  ASSERT_FALSE(mappingBefore.empty());

  ASSERT_TRUE(typeEach(keyboard, kDictation, window.pid()));

  EXPECT_TRUE(windowShows(QString::fromStdU16String(kDictation))) << window.text()->toStdString();
  EXPECT_TRUE(waitUntil([&] { return keyboardMapping() == mappingBefore; }));
}

// The window stops while the keys are on their way and goes on only after typing has paused: it
// translates the keys then, with the mapping it finds, which must still give their symbols.
TEST_P(XTestSyntheticKeyboardTest, AWindowThatReadsItsKeysLateStillGetsEveryCharacter) {
  const pid_t pid = window.pid();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  std::thread resume([pid] {
    std::this_thread::sleep_for(kStoppedWindowTime);
    ::kill(pid, SIGCONT);
  });
  EXPECT_TRUE(typeEach(keyboard, u"東京 café", pid));
  EXPECT_TRUE(windowShows(QString::fromUtf8("東京 café"))) << window.text()->toStdString();
  resume.join();
}

TEST_P(XTestSyntheticKeyboardTest, TypesNothingIntoAWindowOfAnotherProcess) {
  EXPECT_FALSE(keyboard.postCharacter(u"x", getpid()));
  EXPECT_FALSE(keyboard.postCharacter(u"東", getpid()));
  EXPECT_FALSE(keyboard.postPasteShortcut(getpid()));

  // Keys arrive in order: once the window shows what followed, it would show the refused ones.
  ASSERT_TRUE(keyboard.postCharacter(u"y", window.pid()));
  EXPECT_TRUE(windowShows("y"));
}

TEST_P(XTestSyntheticKeyboardTest, TypesToWhateverHasTheFocusWithoutAProcess) {
  ASSERT_TRUE(typeEach(keyboard, u"ok é", 0));
  EXPECT_TRUE(windowShows("ok é"));
}

INSTANTIATE_TEST_SUITE_P(Toolkits, XTestSyntheticKeyboardTest,
                         ::testing::Values(Toolkit::gtk3, Toolkit::gtk4, Toolkit::qt6),
                         [](const auto& info) { return testing::toolkitName(info.param); });

TEST(XTestSyntheticKeyboardWithoutDisplayTest, RefusesEveryStroke) {
  const ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
  XTestSyntheticKeyboard keyboard;
  EXPECT_FALSE(keyboard.postCharacter(u"x", 0));
  EXPECT_FALSE(keyboard.postPasteShortcut(0));
}

}  // namespace
}  // namespace hushscribe
