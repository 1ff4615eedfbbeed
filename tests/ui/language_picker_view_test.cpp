/*
 * Tests filterLanguages, a case-insensitive substring match of a query against each entry's title,
 * id and keywords, and the LanguagePickerView sheet built on it. PickerRig makes a shown picker
 * whose callback records each picked id. It reads rows back through the list's item widgets: the
 * labels other than the one named "checkmark" give a row's texts, and a "checkmark" child marks
 * the selected row. The view tests drive the search field with QTest keys and mouse clicks, then
 * check what was picked and whether the sheet hid or deleted itself.
 */
#include "ui/language_picker_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <optional>

namespace hushscribe {
namespace {

// Reducing entries to ids lets order and membership be compared as plain string vectors.
std::vector<std::string> idsOf(const std::vector<LanguageMode>& languages) {
  std::vector<std::string> ids;
  for (const auto& language : languages) ids.push_back(language.id);
  return ids;
}

std::vector<std::string> allIds() { return idsOf(LanguageMode::catalogue()); }

TEST(FilterLanguages, MatchesTitleIdAndKeywordsOfTheCatalogueInCatalogueOrder) {
  struct Case {
    QString query;
    std::vector<std::string> ids;
  };
  // The expected matches for "en" in catalogue order, which is the order the filter keeps, not an
  // order by how well each entry matches.
  const std::vector<std::string> en = {"en", "fr", "sv", "da", "sk", "ro", "uk", "bn", "sl", "is"};
  // Blank and whitespace-only queries give the whole catalogue, but a query with text keeps its
  // spaces, so " en" differs from "en".
  const Case cases[] = {
      {"", allIds()},
      {"   \n", allIds()},
      {"en", en},
      {"EN", en},
      // The space stays part of the needle, and no entry holds " en".
      {" en", {}},
      // No accent folding: Español holds ñ, and neither "es" nor its keywords hold "espanol".
      {"espanol", {}},
      {"spanish", {"es"}},
      {QString::fromUtf8("Ñ"), {"es"}},
      // Auto through "detect", Dutch through "nederlands", Deutsch by title and id, Danish
      // through "deens".
      {"de", {"auto", "nl", "de", "da"}},
      {"zzz", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(idsOf(filterLanguages(LanguageMode::catalogue(), c.query)), c.ids)
        << '"' << c.query.toStdString() << '"';
  }
}

TEST(FilterLanguages, KeepsSpacesInTheNeedleAndNeverSearchesTheWhisperCode) {
  // A hand-made catalogue whose third field is the only place "xq" appears, so a search for "xq"
  // finding nothing shows that field is never searched.
  const std::vector<LanguageMode> catalogue = {
      {"ang", "Old English", "xq", {"anglo-saxon"}},
      {"en", "English", "en", {"english"}},
      {"enm", "Middle English", "xq", {}},
  };
  // " en" matches "Old English" and "Middle English", where a space comes before "English", but
  // not "English", which starts with it.
  EXPECT_EQ(idsOf(filterLanguages(catalogue, " en")), (std::vector<std::string>{"ang", "enm"}));
  // The trailing space is kept, and no title, id or keyword holds "english ".
  EXPECT_EQ(idsOf(filterLanguages(catalogue, "english ")), std::vector<std::string>{});
  EXPECT_EQ(idsOf(filterLanguages(catalogue, "xq")), std::vector<std::string>{});
  // Case-insensitive, and keywords are searched by substring: "SAXON" is found inside
  // "anglo-saxon".
  EXPECT_EQ(idsOf(filterLanguages(catalogue, "SAXON")), std::vector<std::string>{"ang"});
}

// A picker over the real catalogue and what it handed back.
struct PickerRig {
  // The callback captures this, so picked ids land in this rig's vector.
  explicit PickerRig(LanguageMode selection)
      : picker(new LanguagePickerView(std::move(selection), [this](const LanguageMode& language) {
          picked.push_back(language.id);
        })) {
    picker->show();
  }
  // picker is a QPointer, so data() is null once the sheet has deleted itself, and deleting null
  // does nothing.
  ~PickerRig() { delete picker.data(); }

  QWidget* row(int index) const { return picker->list()->itemWidget(picker->list()->item(index)); }
  // The title and the line below it.
  QStringList rowTexts(int index) const {
    QStringList texts;
    // Direct children only, so labels nested deeper inside the row are not collected as texts.
    for (const auto* label : row(index)->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
      if (label->objectName() != "checkmark") texts.append(label->text());
    }
    return texts;
  }
  std::vector<int> markedRows() const {
    std::vector<int> rows;
    for (int i = 0; i < picker->list()->count(); ++i) {
      if (row(i)->findChild<QLabel*>("checkmark") != nullptr) rows.push_back(i);
    }
    return rows;
  }

  std::vector<std::string> picked;
  QPointer<LanguagePickerView> picker;
};

TEST(LanguagePickerView, ListsTheCatalogueWithCodesAndMarksTheSelectionByAllFourFields) {
  PickerRig rig(LanguageMode::lookup("de"));
  EXPECT_EQ(rig.picker->windowTitle(), "Choose Language");
  EXPECT_EQ(rig.picker->searchField()->placeholderText(), "Search by language or code");
  EXPECT_GE(rig.picker->minimumWidth(), 420);
  EXPECT_GE(rig.picker->minimumHeight(), 520);
  // With an empty search field the list shows every catalogue entry, 55 rows, and the selected
  // "de" entry is both marked and current at row 3.
  ASSERT_EQ(rig.picker->list()->count(), 55);
  EXPECT_EQ(rig.rowTexts(0), (QStringList{"Auto", "Detect automatically"}));
  EXPECT_EQ(rig.rowTexts(2), (QStringList{"English", "EN"}));
  EXPECT_EQ(rig.markedRows(), std::vector<int>{3});
  EXPECT_EQ(rig.picker->list()->currentRow(), 3);

  // Same id and title but other keywords: not the selected entry.
  PickerRig lookalike(LanguageMode{"de", "Deutsch", "de", {"german"}});
  EXPECT_EQ(lookalike.markedRows(), std::vector<int>{});
}

TEST(LanguagePickerView, TypingFiltersAndEnterPicksTheRowReachedWithTheArrowKeys) {
  PickerRig rig(LanguageMode::lookup("en"));
  QTest::keyClicks(rig.picker->searchField(), "DE");
  EXPECT_EQ(idsOf(rig.picker->shownLanguages()),
            (std::vector<std::string>{"auto", "nl", "de", "da"}));
  ASSERT_EQ(rig.picker->list()->count(), 4);
  EXPECT_EQ(rig.markedRows(), std::vector<int>{});

  // The arrow keys are pressed in the search field yet move the list's current row; the row they
  // reach is row 1, "nl", and only Return picks it.
  QTest::keyClick(rig.picker->searchField(), Qt::Key_Down);
  QTest::keyClick(rig.picker->searchField(), Qt::Key_Down);
  QTest::keyClick(rig.picker->searchField(), Qt::Key_Up);
  EXPECT_TRUE(rig.picked.empty());
  QTest::keyClick(rig.picker->searchField(), Qt::Key_Return);
  EXPECT_EQ(rig.picked, std::vector<std::string>{"nl"});
  // Allows either a deleted or a hidden sheet, since the deletion may not have happened yet.
  EXPECT_TRUE(rig.picker.isNull() || !rig.picker->isVisible());
}

TEST(LanguagePickerView, ClickingTheSelectedEntryPicksItAgainAndCloses) {
  PickerRig rig(LanguageMode::lookup("fr"));
  QListWidget* list = rig.picker->list();
  // Row 4 is French in the unfiltered list and also the current selection, so the click picks the
  // selected entry again.
  const QRect french = list->visualItemRect(list->item(4));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, french.center());
  EXPECT_EQ(rig.picked, std::vector<std::string>{"fr"});
  QTest::qWait(10);  // deferred deletion of the closed sheet
  EXPECT_TRUE(rig.picker.isNull());
}

TEST(LanguagePickerView, EscapeClosesWithoutPicking) {
  PickerRig rig(LanguageMode::lookup("fr"));
  QTest::keyClicks(rig.picker->searchField(), "spa");
  QTest::keyClick(rig.picker->searchField(), Qt::Key_Escape);
  EXPECT_TRUE(rig.picked.empty());
  QTest::qWait(10);
  EXPECT_TRUE(rig.picker.isNull());
}

// With no rows, Down has nowhere to go, so Return picks nothing and the sheet stays open.
TEST(LanguagePickerView, AnEmptyResultShowsAnEmptyListAndEnterDoesNothing) {
  PickerRig rig(LanguageMode::lookup("fr"));
  QTest::keyClicks(rig.picker->searchField(), "espanol");
  EXPECT_EQ(rig.picker->list()->count(), 0);
  QTest::keyClick(rig.picker->searchField(), Qt::Key_Down);
  QTest::keyClick(rig.picker->searchField(), Qt::Key_Return);
  EXPECT_TRUE(rig.picked.empty());
  EXPECT_TRUE(rig.picker->isVisible());
}

}  // namespace
}  // namespace hushscribe
