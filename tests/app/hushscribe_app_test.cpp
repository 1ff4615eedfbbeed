/*
 * Drives the whole HushscribeApp over the AppModel fixture inside a private desktop session, where
 * FakeDesktopServices provides the tray watcher and the notification service. The tests read the
 * registered StatusNotifierItem's D-Bus properties to see what the tray shows, and the helpers at
 * the top unpack its IconPixmap and ToolTip values. These tests check that the tray icon and
 * tooltip follow the model's status and preparation errors, and that the drop-down and settings
 * windows open with their sizes and content. They also check the updater's release notification
 * and that development mode stops the start-up.
 */
#include "app/hushscribe_app.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "tests/app/app_model_fixture.h"
#include "tests/hotkeys/fake_key_event_sources.h"
#include "tests/hotkeys/key_event_builders.h"
#include "tests/support/fake_desktop_services.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/opened_pages.h"
#include "tests/support/wait_until.h"
#include "ui/menu_bar_view.h"
#include "ui/settings_view.h"
#include "ui/symbol_chip.h"

namespace hushscribe::testing {
namespace {

// Reads a list of pixmaps (D-Bus type a(iiay)) and returns how many of them have pixels.
int readPixmaps(const QDBusArgument& argument) {
  // Only pixmaps whose byte count matches width × height × 4 are counted: a 16 × 16 one needs 1024
  // bytes, while one with width 0 or short data is read past but not counted.
  int count = 0;
  argument.beginArray();
  while (!argument.atEnd()) {
    int width = 0;
    int height = 0;
    QByteArray pixels;
    argument.beginStructure();
    // Each struct is read in full, even one that will not count, so the argument moves on to the
    // next element.
    argument >> width >> height >> pixels;
    argument.endStructure();
    if (width > 0 && pixels.size() == width * height * 4) ++count;
  }
  argument.endArray();
  return count;
}

// The lightness of the most opaque pixel of the first pixmap in an item's IconPixmap property (each
// pixel is A, R, G, B in network byte order): where the glyph is drawn solid. -1 without pixmaps.
int glyphLightness(const QVariant& property) {
  // -1 when the property holds no D-Bus argument.
  if (!property.canConvert<QDBusArgument>()) return -1;
  const QDBusArgument argument = property.value<QDBusArgument>();
  argument.beginArray();
  int width = 0;
  int height = 0;
  QByteArray pixels;
  // Only the first pixmap is read; an empty array leaves width 0 and gives -1.
  if (!argument.atEnd()) {
    argument.beginStructure();
    argument >> width >> height >> pixels;
    argument.endStructure();
  }
  if (width <= 0 || pixels.size() != width * height * 4) return -1;
  int bestAlpha = -1;
  int lightness = -1;
  // Keeps the first pixel with the highest alpha, since equal alpha is skipped, and takes its
  // lightness from the three colour bytes that follow the alpha byte.
  for (qsizetype i = 0; i + 3 < pixels.size(); i += 4) {
    const int alpha = quint8(pixels[i]);
    if (alpha <= bestAlpha) continue;
    bestAlpha = alpha;
    lightness =
        QColor(quint8(pixels[i + 1]), quint8(pixels[i + 2]), quint8(pixels[i + 3])).lightness();
  }
  return lightness;
}

// The number of pixmaps in an item's IconPixmap property that have pixels.
int pixmapCount(const QVariant& property) {
  // 0 when the property holds no D-Bus argument.
  if (!property.canConvert<QDBusArgument>()) return 0;
  return readPixmaps(property.value<QDBusArgument>());
}

// The title of an item's ToolTip property (D-Bus type (sa(iiay)ss): icon name, icon pixmaps,
// title, description), where the tray shows the tooltip's text.
QString toolTipTitle(const QVariant& property) {
  if (!property.canConvert<QDBusArgument>()) return {};
  const QDBusArgument argument = property.value<QDBusArgument>();
  QString iconName;
  QString title;
  argument.beginStructure();
  argument >> iconName;
  // The pixmap array sits between the icon name and the title, so it has to be read through to
  // reach the title; its count is dropped.
  readPixmaps(argument);
  argument >> title;
  argument.endStructure();
  return title;
}

// Requires an X display and a running fake desktop before each test, and restores the icon theme
// afterwards because tests change it process-wide.
class HushscribeAppTest : public AppModelTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"))
        << "needs an X server and a session bus: run the tests through scripts/test";
    ASSERT_TRUE(desktop.isRunning()) << "no private session bus, or its tray is taken";
  }
  ~HushscribeAppTest() override { QIcon::setThemeName(previousTheme_); }

  // Moves the owned updater store into the app, so a second call in the same test would pass an
  // empty pointer.
  void createApp(bool developmentMode = false) {
    app = std::make_unique<HushscribeApp>(takeParts(developmentMode),
                                          std::move(updaterPreferencesOwned_), keySources);
  }

  // Waits up to 10 s for a registration and returns the latest item, or a default address after
  // the expectation fails.
  StatusNotifierItemAddress registeredItem() {
    EXPECT_TRUE(waitUntil([&] { return !desktop.watcher.items().isEmpty(); }, 10000));
    return desktop.watcher.items().isEmpty() ? StatusNotifierItemAddress{}
                                             : desktop.watcher.items().back();
  }

  QString iconName(const StatusNotifierItemAddress& item) {
    return statusNotifierItemProperty(item, "IconName").toString();
  }

  // Waits until the tray item shows `expected` (the item updates its properties as they change).
  void expectIconName(const StatusNotifierItemAddress& item, const QString& expected) {
    // On timeout, reports the model's status text alongside the current and expected icon names.
    EXPECT_TRUE(waitUntil([&] { return iconName(item) == expected; }, 5000))
        << "status \"" << app->appModel().status().text << "\": icon "
        << iconName(item).toStdString() << ", expected " << expected.toStdString();
  }

  FakeDesktopServices desktop;
  // Where the settings window records new combinations.
  std::shared_ptr<FakeKeyEventSources> keySources = std::make_shared<FakeKeyEventSources>();
  std::unique_ptr<HushscribeApp> app;

 private:
  // Declared before updaterPreferences, since members are initialized in declaration order and
  // that pointer is taken from this store.
  std::unique_ptr<MemoryPreferenceStore> updaterPreferencesOwned_ =
      std::make_unique<MemoryPreferenceStore>();
  // Captured when the fixture is built, before any test sets a theme.
  QString previousTheme_ = QIcon::themeName();

 protected:
  // The updater's settings, to adjust before createApp().
  MemoryPreferenceStore* updaterPreferences = updaterPreferencesOwned_.get();
};

// With Adwaita's named icons, the tray goes from microphone when idle to media-record while
// recording, appointment-soon while working, dialog-warning on error, and back to microphone after
// a successful transcript.
TEST_F(HushscribeAppTest, TheTrayItemIsTitledHushscribeAndItsIconFollowsTheStatus) {
  QIcon::setThemeName("Adwaita");
  createApp();
  const StatusNotifierItemAddress item = registeredItem();
  EXPECT_EQ(statusNotifierItemProperty(item, "Title").toString(), "Hushscribe");
  expectIconName(item, "audio-input-microphone-symbolic");

  AppModel& model = app->appModel();
  model.handleHotkeyPress();
  ASSERT_EQ(model.status().kind, AppStatus::Case::recording);
  expectIconName(item, "media-record");

  model.handleHotkeyRelease();
  ASSERT_EQ(model.status().kind, AppStatus::Case::working);
  expectIconName(item, "appointment-soon");

  waitFor([&] { return !transcriber().transcriptions.empty(); });
  transcriber().transcriptions.front()(Outcome<Transcript>::failure(failure("engine broke")));
  // Popped so the next transcription's callback is front().
  transcriber().transcriptions.pop_front();
  waitFor([&] { return model.status().kind == AppStatus::Case::error; });
  expectIconName(item, "dialog-warning");

  model.handleHotkeyPress();
  model.handleHotkeyRelease();
  waitFor([&] { return !transcriber().transcriptions.empty(); });
  transcriber().transcriptions.front()(Outcome<Transcript>(Transcript{"hello", "en"}));
  waitFor([&] { return model.status().kind == AppStatus::Case::idle; });
  expectIconName(item, "audio-input-microphone-symbolic");
}

// hicolor lacks these icon names, so the item leaves IconName empty and carries at least one
// pixmap instead.
TEST_F(HushscribeAppTest, WithoutThemeIconsTheTrayCarriesTheBundledDrawings) {
  QIcon::setThemeName("hicolor");
  createApp();
  const StatusNotifierItemAddress item = registeredItem();
  EXPECT_EQ(iconName(item), "");
  EXPECT_GT(pixmapCount(statusNotifierItemProperty(item, "IconPixmap")), 0);
}

// Activate at (640, 10) opens the 310-wide drop-down near the pointer, and openSettings shows the
// 460-wide settings window.
TEST_F(HushscribeAppTest, ALeftClickOnTheTrayItemOpensTheDropDownAtTheCursor) {
  createApp();
  const StatusNotifierItemAddress item = registeredItem();
  QCursor::setPos(640, 10);
  ASSERT_TRUE(callStatusNotifierItem(item, "Activate", {640, 10}));
  ASSERT_TRUE(waitUntil([&] { return app->dropDown().isVisible(); }, 5000));
  EXPECT_EQ(app->dropDown().width(), 310);
  EXPECT_NE(app->dropDown().content(), nullptr);
  // Near the top of the screen: the window opens below the pointer.
  EXPECT_GE(app->dropDown().y(), 10);
  app->dropDown().hide();

  app->openSettings();
  EXPECT_TRUE(app->settingsWindow().isVisible());
  EXPECT_EQ(app->settingsWindow().width(), 460);
  app->settingsWindow().close();
}

// The settings window over the real model: a recorded combination and a language chosen again
// reach the preference store, and the hotkey monitor restarts once for the new binding.
TEST_F(HushscribeAppTest, TheSettingsWindowShowsTheSettingsFormOverTheApplicationModel) {
  // The settings view must show the build's version text and write a recorded combination and a
  // re-chosen language through the real model.
  createApp();
  app->openSettings();
  auto* view = qobject_cast<SettingsView*>(app->settingsWindow().content());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->findChild<QLabel*>("versionText")->text().toStdString(),
            versionText({HUSHSCRIBE_VERSION, HUSHSCRIBE_BUILD_NUMBER}));

  // Cleared so the count below covers only the monitoring restart caused by recording.
  journal.clear();
  view->findChild<QPushButton*>("recordButton")->click();
  EXPECT_TRUE(keySources->deliver(SourceKind::localMonitor,
                                  keyDown(49, modifier::control | modifier::option)));
  // The new binding restarts monitoring exactly once.
  EXPECT_EQ(std::ranges::count(journal, "startMonitoring:Control + Option + Space"), 1);
  EXPECT_TRUE(store.values["hotkeyBinding"].toByteArray().contains("Control + Option + Space"));
  EXPECT_EQ(app->appModel().selectedHotkey().displayLabel, "Control + Option + Space");

  view->findChild<QPushButton*>("languageButton")->click();
  ASSERT_NE(view->languagePicker(), nullptr);
  store.values.remove("languageMode");
  // Return in the picker's search field writes "auto" again, even though that value was removed
  // from the store just before.
  QTest::keyClick(view->languagePicker()->searchField(), Qt::Key_Return);
  EXPECT_EQ(store.values["languageMode"], "auto");
}

// hicolor forces the bundled drawings, which are redrawn in the palette's WindowText colour: text
// at 240 gives a glyph lighter than 200, and text at 20 one darker than 50.
TEST_F(HushscribeAppTest, TheTrayRedrawsItsOwnIconInTheTextColourOfANewPalette) {
  QIcon::setThemeName("hicolor");
  const QPalette previousPalette = QApplication::palette();
  createApp();
  const StatusNotifierItemAddress item = registeredItem();
  const auto lightness = [&] {
    return glyphLightness(statusNotifierItemProperty(item, "IconPixmap"));
  };
  QPalette palette = previousPalette;
  palette.setColor(QPalette::WindowText, QColor(240, 240, 240));
  QApplication::setPalette(palette);
  EXPECT_TRUE(waitUntil([&] { return lightness() > 200; }, 5000)) << lightness();
  palette.setColor(QPalette::WindowText, QColor(20, 20, 20));
  QApplication::setPalette(palette);
  // The lower bound rules out -1, which means no pixmap at all.
  EXPECT_TRUE(waitUntil([&] { return lightness() >= 0 && lightness() < 50; }, 5000)) << lightness();
  // Restores the process-wide palette; a failed EXPECT does not return early, so this line still
  // runs.
  QApplication::setPalette(previousPalette);
}

// The menu's status label mirrors the model's status, and the transcript section stays hidden
// until a transcript arrives, at which point the window grows to the menu's height.
TEST_F(HushscribeAppTest, TheDropDownShowsTheMenuWithTheModelsStatusAndGrowsWithIt) {
  createApp();
  app->openDropDown();
  ASSERT_TRUE(app->dropDown().isVisible());
  auto* menu = qobject_cast<MenuBarView*>(app->dropDown().content());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->statusLabel().text().toStdString(), app->appModel().status().text);
  EXPECT_EQ(menu->modelChip().text(), "Parakeet TDT v3");
  EXPECT_FALSE(menu->transcriptSection().isVisible());
  const int heightWithoutTranscript = app->dropDown().height();

  AppModel& model = app->appModel();
  model.handleHotkeyPress();
  EXPECT_EQ(menu->statusLabel().text(), "Recording");
  model.handleHotkeyRelease();
  waitFor([&] { return !transcriber().transcriptions.empty(); });
  transcriber().transcriptions.front()(Outcome<Transcript>(Transcript{"hello there", "en"}));
  waitFor([&] { return model.status().kind == AppStatus::Case::idle; });
  EXPECT_EQ(menu->statusLabel().text().toStdString(), model.status().text);
  EXPECT_TRUE(menu->transcriptSection().isVisible());
  // The open window makes room for the transcript rather than cutting off the bottom row.
  EXPECT_TRUE(waitUntil([&] { return app->dropDown().height() > heightWithoutTranscript; }, 5000));
  EXPECT_EQ(app->dropDown().height(), menu->height());
  app->dropDown().hide();
}

// The gear hides the drop-down and shows the settings window, which must also become active.
TEST_F(HushscribeAppTest, TheMenusGearClosesTheMenuAndBringsTheSettingsForward) {
  createApp();
  app->openDropDown();
  auto* menu = qobject_cast<MenuBarView*>(app->dropDown().content());
  ASSERT_NE(menu, nullptr);
  menu->settingsButton().click();
  EXPECT_FALSE(app->dropDown().isVisible());
  EXPECT_TRUE(app->settingsWindow().isVisible());
  EXPECT_TRUE(waitUntil([&] { return app->settingsWindow().isActiveWindow(); }, 5000));
  app->settingsWindow().close();
}

// A local feed offers version 99.0, and the feed URL and automatic checks are set before createApp
// so that the first check finds it. The release page opens only once the notification is clicked.
TEST_F(HushscribeAppTest, AnAutomaticCheckAnnouncesANewerReleaseAndAClickOpensItsPage) {
  LoopbackHttpServer feed;
  feed.server.Get("/feed", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"version": "99.0", "url": "https://hushscribe.app/releases/99.0"})",
                         "application/json");
  });
  feed.start();
  updaterPreferences->values[UpdaterService::kFeedUrlKey] =
      QString::fromStdString(feed.url("/feed"));
  updaterPreferences->values[UpdaterService::kAutomaticChecksKey] = true;
  OpenedPages browser;
  createApp();
  // Waiting for the tray item gives the start-up time to reach the updater.
  registeredItem();
  ASSERT_TRUE(waitUntil([&] { return !desktop.notifications.notifications().isEmpty(); }, 10000));
  EXPECT_EQ(desktop.notifications.notifications().front().summary, "Hushscribe 99.0 is available");
  EXPECT_TRUE(browser.pages.isEmpty());

  desktop.notifications.click(desktop.notifications.notifications().front().id);
  EXPECT_TRUE(waitUntil([&] { return !browser.pages.isEmpty(); }, 5000));
  EXPECT_EQ(browser.pages, QList<QUrl>{QUrl("https://hushscribe.app/releases/99.0")});
}

// In development mode the updater cannot check, and no hotkey press handler is installed, yet the
// tray item still registers.
TEST_F(HushscribeAppTest, DevelopmentModeStopsTheStartUpAndLeavesTheUpdaterStopped) {
  updaterPreferences->values[UpdaterService::kAutomaticChecksKey] = true;
  createApp(true);
  EXPECT_FALSE(app->updater().canCheckForUpdates());
  EXPECT_EQ(monitor.press, nullptr);  // the model's start-up ended after creating its objects
  registeredItem();                   // the tray item is there all the same
}

TEST_F(HushscribeAppTest, ANormalStartRunsTheModelStartUpAndStartsTheUpdater) {
  createApp();
  EXPECT_TRUE(app->updater().canCheckForUpdates());
  EXPECT_NE(monitor.press, nullptr);
}

// The tooltip title is "Hushscribe" on its own and gains the model name and reason after a
// background failure, until the user's successful preparation removes them.
TEST_F(HushscribeAppTest, TheTrayTooltipSaysWhyTheModelCouldNotBePreparedUntilItIs) {
  createApp();
  const StatusNotifierItemAddress item = registeredItem();
  const auto toolTip = [&] {
    return toolTipTitle(statusNotifierItemProperty(item, "ToolTip")).toStdString();
  };
  EXPECT_EQ(toolTip(), "Hushscribe");

  waitFor([&] { return !transcriber().prepares.empty(); });
  transcriber().prepares.front()(Outcome<>::failure(failure("The download was interrupted")));
  const std::string failed =
      "Hushscribe — Parakeet TDT v3 could not be prepared: The download was interrupted";
  EXPECT_TRUE(waitUntil([&] { return toolTip() == failed; }, 5000)) << toolTip();

  app->appModel().prepareSelectedModel();
  transcriber().prepares.back()(Outcome<>{});
  EXPECT_TRUE(waitUntil([&] { return app->appModel().isSelectedModelReady(); }, 5000));
  EXPECT_TRUE(waitUntil([&] { return toolTip() == "Hushscribe"; }, 5000)) << toolTip();
}

}  // namespace
}  // namespace hushscribe::testing
