// The global-shortcuts portal source against a stand-in portal on a private session bus.
#include "platform/linux/keyboard/global_shortcuts_portal.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_global_shortcuts_portal.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/wait_until.h"

namespace hushscribe {
namespace {

using testing::FakeGlobalShortcutsPortal;
using testing::PortalAnswers;
using testing::waitUntil;

constexpr std::uint64_t kControlOption = modifier::control | modifier::option;
// Extra flags that travel in a binding beside the modifiers; the trigger cases show the first one
// turning a key into KP_7 and the second one being left out of ALT+Page_Down.
constexpr std::uint64_t kNumericPad = 0x200000;
constexpr std::uint64_t kCapsLock = 0x10000;

// Builds a key-combination binding whose label comes from makeDisplayLabel, so SCOPED_TRACE names
// each case by that label.
HotkeyBinding combination(std::uint16_t keyCode, std::uint64_t modifierFlags) {
  return {HotkeyBinding::Kind::keyCombo, keyCode, modifierFlags,
          HotkeyBinding::makeDisplayLabel(keyCode, modifierFlags)};
}

// Key 49 with Control and Option, which the trigger table shows being requested as CTRL+ALT+space.
const HotkeyBinding kControlOptionSpace = combination(49, kControlOption);

// Answers under which the portal reports the given text as the bound trigger; every other answer
// keeps the PortalAnswers defaults.
PortalAnswers reporting(const QString& triggerDescription) {
  PortalAnswers answers;
  answers.triggerDescription = triggerDescription;
  return answers;
}

// A source from createPortalShortcut and the events it delivered.
struct WatchedSource {
  // Shared with the source's callback, so the delivered events stay readable after the source is
  // reset.
  std::shared_ptr<std::vector<KeyEvent>> events = std::make_shared<std::vector<KeyEvent>>();
  std::unique_ptr<KeyEventSource> source;
};

WatchedSource watch(const HotkeyBinding& binding) {
  WatchedSource watched;
  watched.source = createPortalShortcut(
      binding, [events = watched.events](const KeyEvent& event) { events->push_back(event); });
  return watched;
}

// Until the portal's answer to the binding has arrived: the source names the trigger it reported.
bool waitUntilBound(const WatchedSource& watched, const std::string& trigger) {
  // The trigger appears in parentheses only after binding succeeds; before that, and after a
  // refusal, the description is plain desktop global shortcut.
  return waitUntil(
      [&] { return watched.source->description() == "desktop global shortcut (" + trigger + ")"; });
}

class GlobalShortcutsPortalTest : public ::testing::Test {
 protected:
  // One bus for the whole program: Qt keeps the first session bus connection it makes.
  static void SetUpTestSuite() { bus_ = new testing::PrivateSessionBus; }
  // Frees the shared bus once, after the last test of the suite.
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }
  // A bus that failed to start fails each test here instead of in a later wait.
  void SetUp() override { ASSERT_TRUE(bus_->isRunning()); }

  static testing::PrivateSessionBus* bus_;
};

testing::PrivateSessionBus* GlobalShortcutsPortalTest::bus_ = nullptr;

// Each binding goes to createPortalShortcut, and the request the portal received is checked for
// its session, its id, its description and its preferred_trigger, which is absent when the
// combination has no desktop syntax.
TEST_F(GlobalShortcutsPortalTest, AsksToBindTheCombinationInTheDesktopsTriggerSyntax) {
  FakeGlobalShortcutsPortal portal;
  ASSERT_TRUE(portal.isRunning());
  const struct {
    HotkeyBinding binding;
    std::optional<std::string> preferredTrigger;
  } cases[] = {
      {kControlOptionSpace, "CTRL+ALT+space"},
      {combination(2, modifier::shift | modifier::command), "SHIFT+LOGO+d"},
      {combination(96, 0), "F5"},
      {combination(89, modifier::control | kNumericPad), "CTRL+KP_7"},
      {combination(121, modifier::option | kCapsLock), "ALT+Page_Down"},
      {combination(50, kControlOption | modifier::shift | modifier::command),
       "CTRL+ALT+SHIFT+LOGO+grave"},
      {combination(51, modifier::command), "LOGO+BackSpace"},
      {combination(72, 0), "XF86AudioRaiseVolume"},
      {combination(33, modifier::control), "CTRL+bracketleft"},
      // No desktop binds Fn, and code 52 is no key: the desktop's dialog asks the user.
      {combination(3, modifier::control | modifier::function), std::nullopt},
      {combination(52, modifier::control), std::nullopt},
  };
  for (const auto& [binding, preferredTrigger] : cases) {
    SCOPED_TRACE(binding.displayLabel);
    // Counting from the size before this source is made lets the wait ignore the requests of
    // earlier iterations.
    const qsizetype asked = portal.requestedShortcuts().size();
    const auto source = createPortalShortcut(binding, [](const KeyEvent&) {});
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(waitUntil([&] { return portal.requestedShortcuts().size() == asked + 1; }));

    const testing::RequestedShortcut shortcut = portal.requestedShortcuts().back();
    EXPECT_EQ(shortcut.session, portal.sessions().back()) << "bound in the session it asked for";
    EXPECT_EQ(shortcut.id.toStdString(), "dictation");
    EXPECT_EQ(shortcut.properties.value("description").toString().toStdString(),
              "Dictate (hold or press to toggle)");
    const QVariant trigger = shortcut.properties.value("preferred_trigger");
    // A missing property reads as an invalid QVariant, which maps to nullopt to match cases that
    // have no preferred trigger.
    EXPECT_EQ(trigger.isValid() ? std::optional(trigger.toString().toStdString()) : std::nullopt,
              preferredTrigger);
  }
}

// Activation and deactivation of the dictation id in the source's own session become keyDown and
// keyUp of key 49 with the binding's flags, in signal order.
TEST_F(GlobalShortcutsPortalTest, ActivatedAndDeactivatedBecomeKeyDownAndKeyUpOfTheBinding) {
  FakeGlobalShortcutsPortal portal(reporting("Ctrl+Alt+Space"));
  const WatchedSource watched = watch(kControlOptionSpace);
  ASSERT_NE(watched.source, nullptr);
  // A portal source never reports seeing the Fn key.
  EXPECT_FALSE(watched.source->seesFnKey());
  ASSERT_TRUE(waitUntilBound(watched, "Ctrl+Alt+Space"));

  const QString session = portal.sessions().front();
  portal.activate(session, "dictation");
  portal.deactivate(session, "dictation");
  // Down, up, down: each signal gives exactly one event, and waiting for exactly three shows that
  // none was lost or merged.
  portal.activate(session, "dictation");
  ASSERT_TRUE(waitUntil([&] { return watched.events->size() == 3; }));
  const KeyEvent down{KeyEventType::keyDown, 49, kControlOption};
  const KeyEvent up{KeyEventType::keyUp, 49, kControlOption};
  EXPECT_EQ(*watched.events, (std::vector<KeyEvent>{down, up, down}));
}

TEST_F(GlobalShortcutsPortalTest, SignalsOfAnotherSessionOrShortcutAreIgnored) {
  FakeGlobalShortcutsPortal portal(reporting("Ctrl+Alt+Space"));
  const WatchedSource first = watch(kControlOptionSpace);
  const WatchedSource second = watch(combination(2, modifier::shift | modifier::command));
  ASSERT_TRUE(waitUntilBound(first, "Ctrl+Alt+Space"));
  ASSERT_TRUE(waitUntilBound(second, "Ctrl+Alt+Space"));
  // Sessions are listed in the order the two sources were created.
  const QString firstSession = portal.sessions().at(0);
  const QString secondSession = portal.sessions().at(1);

  // The wrong shortcut id in a real session, and the right id in a session no source created: the
  // first source must ignore both.
  portal.activate(firstSession, "another shortcut");
  portal.activate("/org/freedesktop/portal/desktop/session/1_999/stranger", "dictation");
  // A deactivation for the second source only, which gives it a keyUp with its own binding's key
  // and flags.
  portal.deactivate(secondSession, "dictation");
  portal.activate(firstSession, "dictation");
  // Signals arrive in the order they were sent: once the last is in, so is every earlier one.
  ASSERT_TRUE(waitUntil([&] { return first.events->size() == 1 && second.events->size() == 1; }));
  EXPECT_EQ(first.events->front(), (KeyEvent{KeyEventType::keyDown, 49, kControlOption}));
  EXPECT_EQ(second.events->front(),
            (KeyEvent{KeyEventType::keyUp, 2, modifier::shift | modifier::command}));
}

TEST_F(GlobalShortcutsPortalTest, NoSourceWithoutTheDesktopsGlobalShortcutsOrForTheFnKey) {
  const auto ignore = [](const KeyEvent&) {};
  // With no portal on the bus, creation returns null at once instead of a source that waits.
  EXPECT_EQ(createPortalShortcut(kControlOptionSpace, ignore), nullptr) << "no portal on the bus";
  {
    PortalAnswers answers;
    answers.offersGlobalShortcuts = false;
    FakeGlobalShortcutsPortal portal(answers);
    ASSERT_TRUE(portal.isRunning());
    EXPECT_EQ(createPortalShortcut(kControlOptionSpace, ignore), nullptr)
        << "a portal without global shortcuts";
  }
  FakeGlobalShortcutsPortal portal;
  // HotkeyBinding::defaultBinding() gets no source even from a working portal, which accepts a key
  // combination right after.
  EXPECT_EQ(createPortalShortcut(HotkeyBinding::defaultBinding(), ignore), nullptr);
  EXPECT_NE(createPortalShortcut(kControlOptionSpace, ignore), nullptr)
      << "the same portal takes a combination";
}

// Three refusals, CreateSession answering 1 and BindShortcuts answering 1 or 2; each still yields
// a source, but one that never delivers and keeps the plain description.
TEST_F(GlobalShortcutsPortalTest, ARefusingPortalLeavesASourceThatNeverDelivers) {
  const struct {
    const char* method;
    uint code;
  } cases[] = {{"CreateSession", 1}, {"BindShortcuts", 1}, {"BindShortcuts", 2}};
  for (const auto& [method, code] : cases) {
    SCOPED_TRACE(std::string(method) + " answered " + std::to_string(code));
    // Captures the Hotkey logger so the refusal can be checked as an info line naming the method.
    testing::LogCapture log({"Hotkey"});
    PortalAnswers refusing;
    (std::string(method) == "CreateSession" ? refusing.createSession : refusing.bindShortcuts) =
        code;
    FakeGlobalShortcutsPortal portal(refusing);
    const WatchedSource refused = watch(kControlOptionSpace);
    ASSERT_NE(refused.source, nullptr);
    // Waits until the refused call has reached the portal; its answer may still be on the way,
    // which the accepted source below settles.
    ASSERT_TRUE(waitUntil([&] {
      return std::string(method) == "CreateSession" ? portal.sessions().size() == 1
                                                    : portal.requestedShortcuts().size() == 1;
    }));

    // A second source the portal accepts: once it is bound, the refusal has been read too.
    portal.setAnswers(reporting("Ctrl+Alt+Space"));
    const WatchedSource accepted = watch(kControlOptionSpace);
    ASSERT_TRUE(waitUntilBound(accepted, "Ctrl+Alt+Space"));
    // One activation in the refused source's session and one in the accepted source's session;
    // only the accepted source may count its signal.
    portal.activate(portal.sessions().front(), "dictation");
    portal.activate(portal.sessions().back(), "dictation");
    ASSERT_TRUE(waitUntil([&] { return accepted.events->size() == 1; }));
    EXPECT_TRUE(refused.events->empty());
    EXPECT_EQ(refused.source->description(), "desktop global shortcut");
    // The refusal is logged at info level with the method's name.
    EXPECT_TRUE(log.containsAt(spdlog::level::info, method));
  }
}

TEST_F(GlobalShortcutsPortalTest, DestroyingTheSourceClosesItsSessionAndEndsItsEvents) {
  FakeGlobalShortcutsPortal portal(reporting("Ctrl+Alt+Space"));
  WatchedSource gone = watch(kControlOptionSpace);
  ASSERT_TRUE(waitUntilBound(gone, "Ctrl+Alt+Space"));
  const QString session = portal.sessions().front();
  // Resetting the source must close its session on the portal, and that session must be the only
  // handle closed.
  gone.source.reset();
  ASSERT_TRUE(waitUntil([&] { return portal.closedHandles().contains(session); }));
  EXPECT_EQ(portal.closedHandles(), QStringList{session});

  const WatchedSource kept = watch(kControlOptionSpace);
  ASSERT_TRUE(waitUntilBound(kept, "Ctrl+Alt+Space"));
  // A signal for the closed session reaches nobody, while the one for the new session arrives;
  // gone's events stay readable through the shared vector and stay empty.
  portal.activate(session, "dictation");
  portal.activate(portal.sessions().back(), "dictation");
  ASSERT_TRUE(waitUntil([&] { return kept.events->size() == 1; }));
  EXPECT_TRUE(gone.events->empty());
}

TEST_F(GlobalShortcutsPortalTest, TheDesktopsDialogIsAwaitedWithoutBlocking) {
  PortalAnswers answers = reporting("Ctrl+Alt+D");
  // BindShortcuts stays unanswered until confirmBinding, as while a desktop dialog is open, and
  // creating the source must not wait for it.
  answers.bindWaitsForUser = true;
  FakeGlobalShortcutsPortal portal(answers);
  const WatchedSource watched = watch(kControlOptionSpace);
  ASSERT_NE(watched.source, nullptr) << "created while the desktop's dialog is open";
  ASSERT_TRUE(waitUntil([&] { return portal.requestedShortcuts().size() == 1; }));
  // Until the binding is confirmed, the description carries no trigger.
  EXPECT_EQ(watched.source->description(), "desktop global shortcut");

  const QString session = portal.sessions().front();
  portal.activate(session, "dictation");  // before the user confirmed: not bound yet
  portal.confirmBinding();                // the user chose Control+Option+D instead
  // The description shows the trigger the user picked, yet the events below still use the
  // binding's key 49 and its flags.
  ASSERT_TRUE(waitUntilBound(watched, "Ctrl+Alt+D"));
  // The activation sent before confirmation was dropped.
  EXPECT_TRUE(watched.events->empty());
  portal.activate(session, "dictation");
  ASSERT_TRUE(waitUntil([&] { return watched.events->size() == 1; }));
  EXPECT_EQ(watched.events->front(), (KeyEvent{KeyEventType::keyDown, 49, kControlOption}));
}

TEST_F(GlobalShortcutsPortalTest, DestroyingTheSourceWhileTheDialogIsOpenClosesTheDialog) {
  PortalAnswers answers;
  answers.bindWaitsForUser = true;
  FakeGlobalShortcutsPortal portal(answers);
  WatchedSource watched = watch(kControlOptionSpace);
  ASSERT_TRUE(waitUntil([&] { return portal.requestedShortcuts().size() == 1; }));
  watched.source.reset();
  // Two handles must close: the source's session and the request that is still pending.
  ASSERT_TRUE(waitUntil([&] { return portal.closedHandles().size() == 2; }));
  const QStringList closed = portal.closedHandles();
  EXPECT_TRUE(closed.contains(portal.sessions().front()));
  EXPECT_EQ(closed.filter("/org/freedesktop/portal/desktop/request/").size(), 1)
      << "the request showing the dialog";
}

}  // namespace
}  // namespace hushscribe
