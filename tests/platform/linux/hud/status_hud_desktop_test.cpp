#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <vector>

#include "platform/linux/x11_panel_hints.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_windows.h"
#include "ui/hud_geometry.h"
#include "ui/status_hud_controller.h"

// After Qt: Xlib's macros would clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace hushscribe {
namespace {

using testing::InputRecordingWindow;
using testing::waitUntil;

// How long the window manager is given to move the focus where it should not, once the panel
// shows.
constexpr int kSettleMs = 500;

// The 32-bit values of a window property, as another client reads them.
std::vector<unsigned long> propertyValues(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False,
                         AnyPropertyType, &type, &format, &count, &remaining, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      // Xlib hands 32-bit values over in longs, sign-extended.
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) values.push_back(longs[i] & 0xFFFFFFFFul);
    }
    XFree(data);
  }
  return values;
}

bool hasState(Display* display, Window window, const char* state) {
  const auto states = propertyValues(display, window, "_NET_WM_STATE");
  return std::ranges::find(states, XInternAtom(display, state, False)) != states.end();
}

// The HUD shown over the application the user works in, on the X server and window manager that
// scripts/test starts.
class StatusHudDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X server";
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(target.opened());
    ASSERT_TRUE(waitUntil([&] { return target.takeFocus(); }));
  }
  void TearDown() override {
    if (display != nullptr) XCloseDisplay(display);
  }

  bool isViewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
  }

  // Whether `upper` is stacked above `lower` among the screen's top-level windows (the window
  // manager's frames, where it frames them).
  bool isAbove(Window upper, Window lower) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    const auto topLevel = [&](Window window) {
      Window windowRoot = None;
      Window windowParent = window;
      Window* windowChildren = nullptr;
      unsigned int windowCount = 0;
      while (window != root && XQueryTree(display, window, &windowRoot, &windowParent,
                                          &windowChildren, &windowCount) != 0) {
        if (windowChildren != nullptr) XFree(windowChildren);
        if (windowParent == root) break;
        window = windowParent;
      }
      return window;
    };
    const std::vector<Window> stack(children, children + count);
    if (children != nullptr) XFree(children);
    const auto upperAt = std::ranges::find(stack, topLevel(upper));
    const auto lowerAt = std::ranges::find(stack, topLevel(lower));
    return upperAt != stack.end() && lowerAt != stack.end() && upperAt > lowerAt;
  }

  // The colour the screen shows at a point, as 0xRRGGBB.
  unsigned long screenPixel(QPoint point) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), point.x(), point.y(), 1, 1,
                              AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFFul;
    XDestroyImage(image);
    return pixel;
  }

  // Shows the HUD and waits until the X server shows its window.
  Window showHud() {
    hud.configure(HUDPosition::topCenter, HUDStyle::expanded);
    hud.update(AppStatus::recording("Recording"), "Release the keys to stop", 0.5);
    const auto window = Window(hud.panel()->winId());
    EXPECT_TRUE(waitUntil([&] { return isViewable(window); })) << "the panel never showed";
    return window;
  }

  Display* display = XOpenDisplay(nullptr);
  InputRecordingWindow target{"Hushscribe HUD click target", true};
  StatusHUDController hud{mainQueueScheduler(), x11HudWindowSystem()};
};

TEST_F(StatusHudDesktopTest, FloatsOverTheFocusedWindowWithoutTakingItsFocusOrItsClicks) {
  const Window window = showHud();
  const QRect frame = hudPanelFrame(QGuiApplication::primaryScreen()->geometry(),
                                    HUDPosition::topCenter, HUDStyle::expanded);
  int x = 0;
  int y = 0;
  Window child = None;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  EXPECT_EQ(QPoint(x, y), frame.topLeft()) << "the window manager placed the panel elsewhere";

  EXPECT_TRUE(isAbove(window, target.window())) << "the panel is below the window";
  EXPECT_FALSE(waitUntil([&] { return !target.hasFocus(); }, kSettleMs))
      << "showing the HUD took the keyboard focus";

  const QPoint click = frame.center();
  ASSERT_TRUE(target.covers(click));
  XTestFakeMotionEvent(display, -1, click.x(), click.y(), CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  ASSERT_TRUE(waitUntil([&] { return !target.receivedClicks().empty(); }))
      << "the click stopped at the HUD";
  EXPECT_EQ(target.receivedClicks().front(), click);
  EXPECT_TRUE(target.hasFocus());
  EXPECT_TRUE(hud.panel()->isVisible());
}

// Without a compositing manager, as here, the X server shows no window's translucency: the panel
// must show only its shape and leave the shadow margin to the window below.
TEST_F(StatusHudDesktopTest, WithoutACompositorOnlyTheShapeCoversTheWindowBelow) {
  const Atom compositor = XInternAtom(display, "_NET_WM_CM_S0", False);
  if (XGetSelectionOwner(display, compositor) != None) GTEST_SKIP() << "a compositor runs";
  showHud();
  const QRect frame = hudPanelFrame(QGuiApplication::primaryScreen()->geometry(),
                                    HUDPosition::topCenter, HUDStyle::expanded);
  const unsigned long white = 0xFFFFFF;
  // The shape's fill is the window colour at 72 %, drawn whole here: never the white below.
  ASSERT_TRUE(waitUntil([&] { return screenPixel(frame.center()) != white; }))
      << "the HUD was never drawn";
  const int inset = hudMetrics(HUDStyle::expanded).inset;
  for (const QPoint margin : {frame.topLeft() + QPoint(2, 2), frame.bottomRight() - QPoint(2, 2),
                              QPoint(frame.center().x(), frame.bottom() - inset / 2)}) {
    EXPECT_EQ(screenPixel(margin), white) << margin.x() << "," << margin.y();
  }
}

TEST_F(StatusHudDesktopTest, ShowsOnEveryWorkspaceAboveOtherWindowsAndInNoTaskList) {
  for (int showing = 0; showing < 2; ++showing) {
    const Window window = showHud();
    EXPECT_EQ(propertyValues(display, window, "_NET_WM_DESKTOP"),
              std::vector<unsigned long>{0xFFFFFFFF})
        << "showing " << showing;
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY",
                              "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
      EXPECT_TRUE(hasState(display, window, state)) << state << ", showing " << showing;
    }
    // Shown again, it says it all again.
    hud.configure(HUDPosition::topCenter, HUDStyle::off);
    ASSERT_TRUE(waitUntil([&] {
      return propertyValues(display, window, "WM_STATE").size() != 2 ||
             propertyValues(display, window, "WM_STATE")[0] != 1;
    }));
  }
}

}  // namespace
}  // namespace hushscribe
