/*
 * Checks the About section of the settings: the versionText formatter and the SettingsAboutSection
 * widget built over a FakeUpdaterControls, a version pair and a development-mode flag. Controls
 * are found by object name or exact button text, and their effects are read back from the fake
 * updater's calls or from the pages an OpenedPages records.
 */
#include "ui/settings_about_section.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "tests/support/opened_pages.h"
#include "tests/ui/fake_app_view_model.h"

namespace hushscribe::testing {
namespace {

// An empty string counts as missing. {"", "34"} gives "34", the same as {nullopt, "34"}. The two
// parts are joined as "1.2 (34)" only when both are present and non-empty, and with neither the
// text is "Unknown".
TEST(VersionText, JoinsShortVersionAndBuildOrFallsBack) {
  struct Case {
    std::optional<std::string> shortVersion;
    std::optional<std::string> build;
    std::string expected;
  };
  const Case cases[] = {
      {"1.2", "34", "1.2 (34)"},
      {"1.2", std::nullopt, "1.2"},
      {"1.2", "", "1.2"},
      {std::nullopt, "34", "34"},
      {"", "34", "34"},
      {"", "", "Unknown"},
      {std::nullopt, std::nullopt, "Unknown"},
  };
  for (const Case& c : cases) {
    // The expected text is streamed so that a failure shows which case broke.
    EXPECT_EQ(versionText({c.shortVersion, c.build}), c.expected) << c.expected;
  }
}

// Returns the first descendant push button whose text matches exactly. On no match it records a
// non-fatal failure naming the text and returns nullptr.
QPushButton* buttonNamed(const QWidget& parent, const QString& text) {
  for (auto* button : parent.findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

bool showsCaption(const QWidget& parent) {
  for (const auto* label : parent.findChildren<QLabel*>()) {
    if (label->text() == "Off in the Dev build.") return true;
  }
  return false;
}

TEST(SettingsAboutSection, ShowsTheVersionAndChecksWhenTheUpdaterCan) {
  FakeUpdaterControls updater;
  updater.canCheck = false;
  // canCheck is false before construction, so the button starts disabled. Passing false for
  // development mode keeps the caption hidden.
  SettingsAboutSection about(updater, {"0.1.0", std::nullopt}, false);
  EXPECT_EQ(about.findChild<QLabel*>("versionText")->text(), "0.1.0");
  EXPECT_FALSE(showsCaption(about));
  QPushButton* check = buttonNamed(about, "Check for Updates…");
  EXPECT_FALSE(check->isEnabled());

  // publishCanCheck enables and disables the button after construction, so the widget follows
  // later changes as well as the initial value.
  updater.publishCanCheck(true);
  EXPECT_TRUE(check->isEnabled());
  about.show();
  check->click();
  EXPECT_EQ(updater.calls, std::vector<std::string>{"checkForUpdates"});
  updater.publishCanCheck(false);
  EXPECT_FALSE(check->isEnabled());
}

TEST(SettingsAboutSection, DevelopmentModeDisablesTheUpdateColumnAndSaysSo) {
  FakeUpdaterControls updater;
  // In development mode the whole update column is disabled. In Qt a child of a disabled widget is
  // disabled too, so the check button stays off even after the updater reports that it can check.
  SettingsAboutSection about(updater, {"0.1.0", "7"}, true);
  EXPECT_TRUE(showsCaption(about));
  auto* column = about.findChild<QWidget*>("updateColumn");
  ASSERT_NE(column, nullptr);
  EXPECT_FALSE(column->isEnabled());
  // Even once the updater could check.
  updater.publishCanCheck(true);
  EXPECT_FALSE(buttonNamed(about, "Check for Updates…")->isEnabled());
  // The links stay usable.
  EXPECT_TRUE(buttonNamed(about, "Website")->isEnabled());
}

TEST(SettingsAboutSection, LinksOpenTheWebSiteAndTheFeedbackForm) {
  FakeUpdaterControls updater;
  // An empty version pair is enough here, since only the link buttons are used.
  SettingsAboutSection about(updater, {}, false);
  // OpenedPages records each page the section asks to open while it exists. Both feedback buttons
  // lead to the same page, so the list holds two equal entries.
  OpenedPages browser;
  for (const QString text : {"Website", "Report bug", "Request feature"}) {
    buttonNamed(about, text)->click();
  }
  EXPECT_EQ(browser.pages,
            (QList<QUrl>{QUrl("https://hushscribe.app"), QUrl("https://hushscribe.app/feedback"),
                         QUrl("https://hushscribe.app/feedback")}));
}

}  // namespace
}  // namespace hushscribe::testing
