/*
 * Tests MenuBarView against a FakeAppViewModel. Fields set directly on the model before the first
 * view() call become the view's starting state; after that, tests change them through publish,
 * passing the matching change signal so the view is told. view() builds the view on first use at a
 * fixed 310-pixel width and shows it, so visibility, geometry and heights come from a real layout.
 * Clicks are checked through model.calls for model actions and through the two counters for the
 * settings and quit callbacks.
 */
#include "ui/menu_bar_view.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "tests/ui/fake_app_view_model.h"
#include "ui/activity_spinner.h"
#include "ui/line_limited_label.h"
#include "ui/symbol_chip.h"

namespace hushscribe::testing {
namespace {

using Fields = FakeAppViewModel::Fields;

// A menu over a fake model, shown at the drop-down's width so that its layout is real.
class MenuBarViewTest : public ::testing::Test {
 protected:
  // The detail line starts non-empty, so the baseline heights measured in the row test include it
  // until that test clears it.
  MenuBarViewTest() { model.fields.statusDetail = "Hold your chosen hotkey to record."; }

  // Built lazily rather than in the constructor, so a test can set model.fields first; once built,
  // the view sees later changes only through publish.
  MenuBarView& view() {
    if (!view_) {
      view_ = std::make_unique<MenuBarView>(
          model, [this] { ++settingsOpened; }, [this] { ++quitRequested; });
      // The fixed width matches heightForWidth(310) in wantedHeight and the 310 - 16 right edge
      // checked in the chip test.
      view_->setFixedWidth(310);
      view_->show();
    }
    return *view_;
  }

  // The height the view asks for at its width, as the drop-down window sizes it.
  int wantedHeight() { return view().heightForWidth(310); }

  // Visible horizontal-line frames are what the tests count as dividers between sections.
  int visibleDividers() {
    int count = 0;
    for (const QFrame* frame : view().findChildren<QFrame*>()) {
      if (frame->frameShape() == QFrame::HLine && frame->isVisible()) ++count;
    }
    return count;
  }

  FakeAppViewModel model;
  int settingsOpened = 0;
  int quitRequested = 0;

 private:
  std::unique_ptr<MenuBarView> view_;
};

TEST_F(MenuBarViewTest, AFreshStartOffersToPrepareTheModelUntilThePreparationStarts) {
  model.fields.status = AppStatus::idle("Ready");
  EXPECT_TRUE(view().prepareButton().isVisible());
  EXPECT_TRUE(view().prepareButton().isDefault());
  EXPECT_FALSE(view().updateButton().isVisible());
  EXPECT_FALSE(view().spinner().isVisible());

  // The click only records prepareSelectedModel; the test then publishes the working status and
  // preparing flag itself, as the real model would, before checking the spinner.
  view().prepareButton().click();
  EXPECT_EQ(model.calls, std::vector<std::string>{"prepareSelectedModel"});
  model.publish(&Fields::status, AppStatus::working("Preparing Parakeet TDT v3 model"),
                &AppViewModel::statusChanged);
  model.publish(&Fields::isPreparingSelectedModel, true,
                &AppViewModel::isPreparingSelectedModelChanged);
  EXPECT_FALSE(view().prepareButton().isVisible());
  EXPECT_EQ(view().statusLabel().text(), "Preparing Parakeet TDT v3 model");
  EXPECT_TRUE(view().spinner().isVisible());
  EXPECT_TRUE(view().spinner().isSpinning());

  model.publish(&Fields::status, AppStatus::idle("Model is ready"), &AppViewModel::statusChanged);
  model.publish(&Fields::isSelectedModelReady, true, &AppViewModel::isSelectedModelReadyChanged);
  model.publish(&Fields::isPreparingSelectedModel, false,
                &AppViewModel::isPreparingSelectedModelChanged);
  EXPECT_FALSE(view().prepareButton().isVisible());
  EXPECT_EQ(view().statusLabel().text(), "Model is ready");
  EXPECT_FALSE(view().spinner().isVisible());
  EXPECT_FALSE(view().spinner().isSpinning());
}

TEST_F(MenuBarViewTest, TheModelButtonsShowExactlyWhenTheirOfferStands) {
  struct Case {
    bool ready;
    bool preparing;
    bool updateAvailable;
    bool prepareShown;
    bool updateShown;
  };
  // Each row is ready, preparing, update available, then prepare shown and update shown: prepare
  // shows only when the model is neither ready nor preparing, while update shows whenever an
  // update is available, whatever the other two are.
  const Case cases[] = {
      {false, false, false, true, false}, {false, true, false, false, false},
      {true, false, false, false, false}, {true, false, true, false, true},
      {false, false, true, true, true},   {false, true, true, false, true},
  };
  // All cases run in turn on one view, so each row also checks the switch from the previous row's
  // state.
  for (const Case& c : cases) {
    model.publish(&Fields::isSelectedModelReady, c.ready,
                  &AppViewModel::isSelectedModelReadyChanged);
    model.publish(&Fields::isPreparingSelectedModel, c.preparing,
                  &AppViewModel::isPreparingSelectedModelChanged);
    model.publish(&Fields::modelUpdateAvailable, c.updateAvailable,
                  &AppViewModel::modelUpdateAvailableChanged);
    EXPECT_EQ(view().prepareButton().isVisible(), c.prepareShown)
        << c.ready << c.preparing << c.updateAvailable;
    EXPECT_EQ(view().updateButton().isVisible(), c.updateShown)
        << c.ready << c.preparing << c.updateAvailable;
  }
  view().updateButton().click();
  EXPECT_EQ(model.count("downloadModelUpdate"), 1);
  EXPECT_EQ(view().updateButton().text(), "Model update available - Download");
}

TEST_F(MenuBarViewTest, RowsComeAndGoWithTheModelAndHiddenRowsTakeNoSpace) {
  model.fields.isSelectedModelReady = true;
  // The baseline: model ready, no update offer, no transcript, and the starting detail line.
  const int withoutOffers = wantedHeight();
  EXPECT_EQ(visibleDividers(), 1);  // only the one above the bottom row
  EXPECT_FALSE(view().transcriptSection().isVisible());

  model.publish(&Fields::modelUpdateAvailable, true, &AppViewModel::modelUpdateAvailableChanged);
  const int withUpdate = wantedHeight();
  EXPECT_GT(withUpdate, withoutOffers);

  model.publish(&Fields::lastTranscript, "Hello there.", &AppViewModel::lastTranscriptChanged);
  EXPECT_TRUE(view().transcriptSection().isVisible());
  EXPECT_EQ(visibleDividers(), 2);
  EXPECT_GT(wantedHeight(), withUpdate);

  // Clearing both offers brings the height back to exactly the baseline, so hidden rows leave no
  // leftover spacing or dividers.
  model.publish(&Fields::lastTranscript, "", &AppViewModel::lastTranscriptChanged);
  model.publish(&Fields::modelUpdateAvailable, false, &AppViewModel::modelUpdateAvailableChanged);
  EXPECT_EQ(visibleDividers(), 1);
  EXPECT_EQ(wantedHeight(), withoutOffers);

  // An empty detail line takes no room either.
  model.publish(&Fields::statusDetail, "", &AppViewModel::statusDetailChanged);
  EXPECT_FALSE(view().detailLabel().isVisible());
  EXPECT_LT(wantedHeight(), withoutOffers);
  model.publish(&Fields::statusDetail, "Latest transcript copied to the clipboard.",
                &AppViewModel::statusDetailChanged);
  EXPECT_EQ(view().detailLabel().text(), "Latest transcript copied to the clipboard.");
  // A new non-empty detail gives the same height as the starting one.
  EXPECT_EQ(wantedHeight(), withoutOffers);
}

TEST_F(MenuBarViewTest, ALongTranscriptIsCutToThreeLinesWhileTheCopyTakesItAll) {
  std::string transcript;
  // Forty words plus "end" run well past three lines at this width, so the tail is cut, the third
  // line ends in an ellipsis and "end" is not shown.
  for (int i = 0; i < 40; ++i) transcript += "word" + std::to_string(i) + " ";
  model.fields.lastTranscript = transcript + "end";
  const QStringList lines = view().transcriptLabel().visibleLines();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith("word0 word1"));
  EXPECT_TRUE(lines[2].endsWith("…")) << lines[2].toStdString();
  EXPECT_FALSE(lines.join(' ').contains("end"));
  // The label is exactly three line spacings tall, while its accessible name still carries the
  // whole transcript.
  EXPECT_EQ(view().transcriptLabel().height(),
            3 * view().transcriptLabel().fontMetrics().lineSpacing());
  EXPECT_EQ(view().transcriptLabel().accessibleName().toStdString(), model.fields.lastTranscript);

  // Copying goes through the model, and only that one call is recorded.
  view().copyButton().click();
  EXPECT_EQ(model.calls, std::vector<std::string>{"copyLatestTranscript"});
  EXPECT_FALSE(view().copyButton().icon().isNull());

  model.publish(&Fields::lastTranscript, "Short one.", &AppViewModel::lastTranscriptChanged);
  EXPECT_EQ(view().transcriptLabel().visibleLines(), QStringList{"Short one."});
}

TEST_F(MenuBarViewTest, TheChipsShowTheHotkeyModelAndLanguageAndFollowTheirChanges) {
  EXPECT_EQ(view().hotkeyChip().text(), "Fn");
  EXPECT_EQ(view().modelChip().text(), "Parakeet TDT v3");
  EXPECT_EQ(view().languageChip().text(), "Auto");
  EXPECT_EQ(view().hotkeyChip().symbol(), "command");
  EXPECT_EQ(view().modelChip().symbol(), "waveform");
  EXPECT_EQ(view().languageChip().symbol(), "globe");

  HotkeyBinding custom;
  custom.kind = HotkeyBinding::Kind::keyCombo;
  custom.keyCode = 49;
  custom.modifierFlagsRaw = modifier::control | modifier::option;
  // The display label is made from the same key code and modifier flags as the binding, so the
  // chip shows what makeDisplayLabel gives.
  custom.displayLabel = HotkeyBinding::makeDisplayLabel(49, custom.modifierFlagsRaw);
  model.setSelectedHotkey(custom);
  model.setSelectedModel(ModelChoice::whisperSmall);
  model.setSelectedLanguageMode(LanguageMode::lookup("id"));
  EXPECT_EQ(view().hotkeyChip().text(), "Control + Option + Space");
  EXPECT_EQ(view().modelChip().text(), "Whisper Small");
  EXPECT_EQ(view().languageChip().text(), "Bahasa Indonesia");
  EXPECT_EQ(view().hotkeyChip().accessibleName(), "Control + Option + Space");

  // Long values share the row instead of pushing the last chip out of the menu, and a short one
  // stays whole beside them.
  QApplication::processEvents();
  // The last chip's right edge stays at least 16 pixels inside the 310-wide view, with a width
  // above zero.
  EXPECT_LE(view().languageChip().geometry().right(), 310 - 16);
  EXPECT_GT(view().languageChip().width(), 0);
  model.setSelectedModel(ModelChoice::parakeet);
  model.setSelectedLanguageMode(LanguageMode::automatic());
  QApplication::processEvents();
  EXPECT_LE(view().languageChip().geometry().right(), 310 - 16);
  // With "Auto" the language chip gets its full preferred width while the hotkey chip, with its
  // long label, is squeezed below its size hint.
  EXPECT_EQ(view().languageChip().width(), view().languageChip().sizeHint().width());
  EXPECT_LT(view().hotkeyChip().width(), view().hotkeyChip().sizeHint().width());
}

TEST_F(MenuBarViewTest, TheBottomRowOpensTheSettingsAndQuits) {
  QToolButton& gear = view().settingsButton();
  QToolButton& power = view().quitButton();
  EXPECT_EQ(gear.toolTip(), "Settings");
  EXPECT_EQ(gear.accessibleName(), "Settings");
  EXPECT_EQ(power.toolTip(), "Quit Hushscribe");
  EXPECT_EQ(power.accessibleName(), "Quit Hushscribe");
  EXPECT_EQ(gear.size(), QSize(24, 24));
  EXPECT_EQ(power.size(), QSize(24, 24));
  EXPECT_FALSE(gear.icon().isNull());
  EXPECT_FALSE(power.icon().isNull());
  EXPECT_LT(gear.geometry().left(), power.geometry().left());

  gear.click();
  EXPECT_EQ(settingsOpened, 1);
  EXPECT_EQ(quitRequested, 0);
  power.click();
  EXPECT_EQ(quitRequested, 1);
  // Settings and quit go to the callbacks, never to the model, so model.calls stays empty.
  EXPECT_TRUE(model.calls.empty());
}

TEST_F(MenuBarViewTest, TabVisitsEveryShownButtonInOrderAndEachHasAName) {
  // Set before the first view() call so that all five buttons are shown from the start.
  model.fields.isSelectedModelReady = false;
  model.fields.modelUpdateAvailable = true;
  model.fields.lastTranscript = "Hello.";
  std::vector<QWidget*> expected{&view().prepareButton(), &view().updateButton(),
                                 &view().copyButton(), &view().settingsButton(),
                                 &view().quitButton()};
  std::vector<QWidget*> visited;
  // Walks the focus chain from the view until it comes back round, keeping visible widgets that
  // accept Tab focus.
  for (QWidget* widget = view().nextInFocusChain(); widget != &view();
       widget = widget->nextInFocusChain()) {
    if (widget->isVisible() && widget->focusPolicy() & Qt::TabFocus) visited.push_back(widget);
  }
  EXPECT_EQ(visited, expected);
  for (QWidget* button : visited) {
    // A button passes with either an accessible name or its own text; the check fails only when
    // both are empty.
    EXPECT_FALSE(button->accessibleName().isEmpty() &&
                 qobject_cast<QAbstractButton*>(button)->text().isEmpty());
  }
}

}  // namespace
}  // namespace hushscribe::testing
