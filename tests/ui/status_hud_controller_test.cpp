/*
 * Tests StatusHUDController, which creates its HudPanel on the first shown update, places it by
 * HUDPosition and HUDStyle, and puts a StatusHUDView with each update's status, detail and level
 * into it. Delayed hides go through an injected DelayedWorkScheduler. ManualScheduler records each
 * request with its delay and runs the work only when the test calls elapse, and a request is
 * marked cancelled once the controller cancels or drops the returned handle. Other tests cover the
 * panel's window flags and attributes, the per-showing prepare and translucency hooks, the shape
 * mask, and animations that must stop whenever the HUD is hidden or switched off.
 */
#include "ui/status_hud_controller.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <vector>

#include "tests/support/wait_until.h"
#include "ui/hud_geometry.h"
#include "ui/speech_waveform_icon.h"
#include "ui/status_badge.h"

namespace hushscribe {
namespace {

using std::chrono::milliseconds;

// Delayed work that runs only when the test says the time has come.
class ManualScheduler {
 public:
  // One scheduling request. It is shared between the entries list and its Handle, so a
  // cancellation stays visible to the test after the controller lets the handle go.
  struct Entry {
    milliseconds delay;
    std::function<void()> work;
    bool cancelled = false;
  };

  // The returned lambda captures this, so the ManualScheduler must outlive every controller built
  // from it. The fixture declares clock before hud, which gives that order.
  DelayedWorkScheduler scheduler() {
    return [this](milliseconds delay, std::function<void()> work) {
      entries.push_back(std::make_shared<Entry>(Entry{delay, std::move(work)}));
      return std::make_unique<Handle>(entries.back());
    };
  }

  // Runs every entry that is due and not cancelled.
  void elapse() {
    // Loops over a copy so that work which schedules more entries cannot disturb the iteration.
    // std::exchange empties work before running it, so each entry runs at most once. Delays are
    // not compared, and entries stay in the list after running.
    for (const auto& entry : std::vector(entries)) {
      if (!entry->cancelled && entry->work) std::exchange(entry->work, nullptr)();
    }
  }

  std::vector<std::shared_ptr<Entry>> entries;

 private:
  class Handle final : public CancellableWork {
   public:
    explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    // Destroying the handle also cancels, so a controller that replaces or drops its pending hide
    // marks the entry cancelled.
    ~Handle() override { cancel(); }
    void cancel() override { entry_->cancelled = true; }

   private:
    std::shared_ptr<Entry> entry_;
  };
};

// The frame the controller should give the panel on the primary screen, computed with the same
// hudPanelFrame helper.
QRect expectedFrame(HUDPosition position, HUDStyle style) {
  return hudPanelFrame(QGuiApplication::primaryScreen()->geometry(), position, style);
}

class StatusHudControllerTest : public ::testing::Test {
 protected:
  // panel() stays null until the first shown update, so the null check must come before isVisible.
  bool shown() const { return hud.panel() != nullptr && hud.panel()->isVisible(); }

  ManualScheduler clock;
  StatusHUDController hud{clock.scheduler()};
};

TEST_F(StatusHudControllerTest, StartsAsABottomLeftCompactHudWithoutAPanel) {
  EXPECT_EQ(hud.position(), HUDPosition::bottomLeft);
  EXPECT_EQ(hud.style(), HUDStyle::compact);
  EXPECT_EQ(hud.panel(), nullptr);

  hud.update(AppStatus::recording("Recording"), "", 0);
  ASSERT_TRUE(shown());
  EXPECT_EQ(hud.panel()->geometry(), expectedFrame(HUDPosition::bottomLeft, HUDStyle::compact));
  EXPECT_EQ(hud.panel()->content()->status(), AppStatus::recording("Recording"));
}

TEST_F(StatusHudControllerTest, ThePanelIsAClickThroughToolWindowThatNeverTakesTheFocus) {
  hud.update(AppStatus::working("Transcribing"), "", 0);
  const HudPanel& panel = *hud.panel();
  for (const Qt::WindowType flag : {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                    Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput}) {
    EXPECT_TRUE(panel.windowFlags().testFlag(flag)) << flag;
  }
  for (const Qt::WidgetAttribute attribute :
       {Qt::WA_TranslucentBackground, Qt::WA_ShowWithoutActivating, Qt::WA_X11DoNotAcceptFocus}) {
    EXPECT_TRUE(panel.testAttribute(attribute)) << attribute;
  }
  // Showing the panel must not make it the active window.
  EXPECT_FALSE(panel.isActiveWindow());
}

TEST_F(StatusHudControllerTest, StyleOffNeverCreatesThePanel) {
  // With style off, no status creates the panel or schedules a hide.
  hud.configure(HUDPosition::topCenter, HUDStyle::off);
  for (const AppStatus& status : {AppStatus::recording("Recording"), AppStatus::idle("Ready"),
                                  AppStatus::error("Something failed")}) {
    hud.update(status, "detail", 0.7);
  }
  EXPECT_EQ(hud.panel(), nullptr);
  EXPECT_TRUE(clock.entries.empty());
}

TEST_F(StatusHudControllerTest, SwitchingOffHidesAVisiblePanelAndItsPendingHide) {
  hud.update(AppStatus::idle("Ready"), "", 0);
  ASSERT_TRUE(shown());
  // The idle update scheduled exactly one hide.
  ASSERT_EQ(clock.entries.size(), 1u);

  // Switching off hides the panel and cancels its pending hide, but keeps the panel object.
  hud.configure(HUDPosition::bottomLeft, HUDStyle::off);
  EXPECT_FALSE(shown());
  EXPECT_NE(hud.panel(), nullptr) << "the panel is kept for later";
  EXPECT_TRUE(clock.entries[0]->cancelled);
  EXPECT_FALSE(hud.hasPendingHide());

  // An update while off keeps it off; switching back on shows it at the next update.
  hud.update(AppStatus::recording("Recording"), "", 0);
  EXPECT_FALSE(shown());
  hud.configure(HUDPosition::bottomLeft, HUDStyle::compact);
  EXPECT_FALSE(shown()) << "configure alone does not bring the HUD back";
  hud.update(AppStatus::recording("Recording"), "", 0);
  EXPECT_TRUE(shown());
}

TEST_F(StatusHudControllerTest, IdleHidesAfterOneSecondErrorAfterTwoOthersStayUp) {
  struct Case {
    AppStatus status;
    std::optional<milliseconds> hideAfter;
  };
  const Case cases[] = {
      {AppStatus::idle("Inserted text"), milliseconds(1000)},
      {AppStatus::error("Microphone access is required for dictation"), milliseconds(2000)},
      {AppStatus::recording("Recording"), std::nullopt},
      {AppStatus::working("Transcribing"), std::nullopt},
  };
  // Each case gets its own scheduler and controller so that entry counts start at zero. Idle waits
  // 1000 ms, error waits 2000 ms, and recording and working schedule nothing.
  for (const Case& c : cases) {
    ManualScheduler scheduler;
    StatusHUDController controller(scheduler.scheduler());
    controller.update(c.status, "", 0);
    ASSERT_TRUE(controller.panel()->isVisible());
    if (!c.hideAfter) {
      EXPECT_TRUE(scheduler.entries.empty()) << c.status.text;
      continue;
    }
    ASSERT_EQ(scheduler.entries.size(), 1u) << c.status.text;
    EXPECT_EQ(scheduler.entries[0]->delay, *c.hideAfter);
    scheduler.elapse();
    EXPECT_FALSE(controller.panel()->isVisible()) << c.status.text;
    EXPECT_FALSE(controller.hasPendingHide());
  }
}

TEST_F(StatusHudControllerTest, ANewUpdateCancelsThePendingHide) {
  hud.update(AppStatus::idle("Ready"), "", 0);
  // Recording schedules nothing, so the only entry is the idle hide, now cancelled, and elapse
  // skips it.
  hud.update(AppStatus::recording("Recording"), "", 0);
  ASSERT_EQ(clock.entries.size(), 1u);
  EXPECT_TRUE(clock.entries[0]->cancelled);
  clock.elapse();
  EXPECT_TRUE(shown()) << "a cancelled hide took the recording HUD away";

  // Each idle or error update starts its delay again; only the last one counts.
  hud.update(AppStatus::error("Failed"), "", 0);
  hud.update(AppStatus::idle("Ready"), "", 0);
  // Entries are never removed, so the error and idle hides are entries 1 and 2.
  ASSERT_EQ(clock.entries.size(), 3u);
  EXPECT_TRUE(clock.entries[1]->cancelled);
  EXPECT_FALSE(clock.entries[2]->cancelled);
  EXPECT_EQ(clock.entries[2]->delay, milliseconds(1000));
  clock.elapse();
  EXPECT_FALSE(shown());
}

// The program's own scheduler, with every delay cut to nothing: the hide runs from the timer that
// the controller lets go of as it runs.
TEST_F(StatusHudControllerTest, HidesOnTheMainQueue) {
  // Wraps the program's main-queue scheduler with the delay forced to zero, so the hide runs on a
  // later pass of the main queue while waitUntil polls for the panel to disappear.
  const DelayedWorkScheduler immediately = [](milliseconds, std::function<void()> work) {
    return mainQueueScheduler()(milliseconds(0), std::move(work));
  };
  StatusHUDController controller(immediately);
  controller.update(AppStatus::idle("Ready"), "", 0);
  ASSERT_TRUE(controller.panel()->isVisible());
  EXPECT_TRUE(testing::waitUntil([&] { return !controller.panel()->isVisible(); }));
  EXPECT_FALSE(controller.hasPendingHide());
}

TEST_F(StatusHudControllerTest, AHideLeftOverFromAGoneControllerDoesNothing) {
  ManualScheduler scheduler;
  auto controller = std::make_unique<StatusHUDController>(scheduler.scheduler());
  controller->update(AppStatus::idle("Ready"), "", 0);
  // Destroying the controller destroys its handle, which marks the entry cancelled.
  controller.reset();
  ASSERT_EQ(scheduler.entries.size(), 1u);
  EXPECT_TRUE(scheduler.entries[0]->cancelled);
  // Had it already been on its way, it finds no controller and touches nothing.
  std::exchange(scheduler.entries[0]->work, nullptr)();
}

// configure moves and resizes the panel at once but keeps the old content view, centred, until the
// next update replaces it. The QPointer becomes null when that old view is deleted.
TEST_F(StatusHudControllerTest, ConfigureMovesAndResizesAtOnceTheContentChangesAtTheNextUpdate) {
  hud.update(AppStatus::recording("Recording"), "", 0.3);
  QPointer<StatusHUDView> compactView = hud.panel()->content();

  hud.configure(HUDPosition::topRight, HUDStyle::expanded);
  EXPECT_EQ(hud.panel()->geometry(), expectedFrame(HUDPosition::topRight, HUDStyle::expanded));
  EXPECT_EQ(hud.panel()->content(), compactView.data());
  EXPECT_EQ(compactView->style(), HUDStyle::compact);
  EXPECT_EQ(compactView->geometry().center(), hud.panel()->rect().center())
      << "the old content stays centred in the resized panel";

  hud.configure(HUDPosition::bottomCenter, HUDStyle::expanded);
  EXPECT_EQ(hud.panel()->geometry(), expectedFrame(HUDPosition::bottomCenter, HUDStyle::expanded));

  hud.update(AppStatus::recording("Recording"), "Speak now", 0.4);
  EXPECT_TRUE(compactView.isNull()) << "the previous content view was kept";
  const StatusHUDView& view = *hud.panel()->content();
  EXPECT_EQ(view.style(), HUDStyle::expanded);
  EXPECT_EQ(view.detail(), "Speak now");
  EXPECT_EQ(view.speechLevel(), 0.4);
  EXPECT_EQ(view.size(), hud.panel()->size());
}

TEST_F(StatusHudControllerTest, PreparesTheWindowBeforeEachShowing) {
  ManualScheduler scheduler;
  std::vector<bool> visibleWhenPrepared;
  StatusHUDController* controller = nullptr;
  // The first hook receives the panel's window id. controller is assigned after construction, but
  // the hook reads it only when called, so it is set by then.
  StatusHUDController prepared(scheduler.scheduler(),
                               {[&](WId window) {
                                  EXPECT_EQ(window, controller->panel()->winId());
                                  visibleWhenPrepared.push_back(controller->panel()->isVisible());
                                },
                                {}});
  controller = &prepared;

  prepared.update(AppStatus::recording("Recording"), "", 0.2);
  prepared.update(AppStatus::recording("Recording"), "", 0.3);
  prepared.update(AppStatus::idle("Ready"), "", 0);
  // Two recording updates and then an idle one prepare only once, because the panel is already
  // showing. Each recorded value is false, so preparing happens before the panel is shown.
  EXPECT_EQ(visibleWhenPrepared, std::vector<bool>{false});
  // After the hide runs, the next update shows the panel again and prepares it a second time.
  scheduler.elapse();
  prepared.update(AppStatus::recording("Recording"), "", 0.2);
  EXPECT_EQ(visibleWhenPrepared, (std::vector<bool>{false, false}));
}

// Asked at each showing, since a compositor may come or go while the program runs.
TEST_F(StatusHudControllerTest, WithoutTranslucencyThePanelShowsItsShapeAlone) {
  bool translucent = false;
  ManualScheduler scheduler;
  // The second hook reports translucency and is asked at each showing, so flipping the flag takes
  // effect only once the panel is hidden and shown again.
  StatusHUDController controller(scheduler.scheduler(), {{}, [&] { return translucent; }});
  controller.configure(HUDPosition::bottomRight, HUDStyle::expanded);
  controller.update(AppStatus::error("Failed"), "", 0);
  const HudPanel& panel = *controller.panel();
  // The shape is the panel rect inset on every side. The mask must cover the shape's centre and a
  // point just inside its left edge, but not the panel's corner margin, the space below the shape,
  // or the pixel just inside the shape's top-left corner.
  const int inset = hudMetrics(HUDStyle::expanded).inset;
  const QRect shape = panel.rect().adjusted(inset, inset, -inset, -inset);
  EXPECT_TRUE(panel.mask().contains(shape.center()));
  EXPECT_TRUE(panel.mask().contains(QPoint(shape.left() + 2, shape.center().y())));
  for (const QPoint outside : {QPoint(2, 2), QPoint(shape.center().x(), shape.bottom() + 4),
                               shape.topLeft() + QPoint(1, 1)}) {
    EXPECT_FALSE(panel.mask().contains(outside)) << outside.x() << "," << outside.y();
  }

  // elapse hides the error panel, so the next update is a new showing.
  scheduler.elapse();
  translucent = true;
  controller.update(AppStatus::recording("Recording"), "", 0);
  EXPECT_TRUE(panel.mask().isEmpty()) << "the shadow is cut off on a compositing screen";
}

// Animations run on the display's frames only while someone can see them.
TEST_F(StatusHudControllerTest, TheWaveformAndSpinnerTickOnlyWhileTheHudIsShown) {
  // With the waveform style the content holds a SpeechWaveformIcon at the update's level.
  // Switching off must stop it, just as it must stop a compact badge's spinner for a working
  // status.
  hud.configure(HUDPosition::bottomLeft, HUDStyle::waveform);
  hud.update(AppStatus::recording("Recording"), "", 0.6);
  auto* waveform = hud.panel()->content()->findChild<SpeechWaveformIcon*>();
  ASSERT_NE(waveform, nullptr);
  EXPECT_EQ(waveform->level(), 0.6);
  EXPECT_TRUE(waveform->isAnimating());
  hud.configure(HUDPosition::bottomLeft, HUDStyle::off);
  EXPECT_FALSE(waveform->isAnimating());

  hud.configure(HUDPosition::bottomLeft, HUDStyle::compact);
  hud.update(AppStatus::working("Transcribing"), "", 0);
  auto* badge = hud.panel()->content()->findChild<StatusBadge*>();
  ASSERT_NE(badge, nullptr);
  EXPECT_TRUE(badge->isSpinning());
  hud.configure(HUDPosition::bottomLeft, HUDStyle::off);
  EXPECT_FALSE(badge->isSpinning());
}

}  // namespace
}  // namespace hushscribe
