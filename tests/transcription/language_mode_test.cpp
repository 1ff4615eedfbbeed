/*
 * Checks the language catalogue: its size, the Auto entry first, the order and texts of sample
 * entries, how lookup falls back to Auto, and that LanguageMode equality and hashing take every
 * field into account.
 */
#include "transcription/language_mode.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace hushscribe {
namespace {

TEST(LanguageCatalogue, FiftyFiveEntriesAutoFirst) {
  const auto& catalogue = LanguageMode::catalogue();
  // 55 entries are Auto plus 54 languages, and the set below shows that the 54 ids are distinct.
  ASSERT_EQ(catalogue.size(), 55u);
  const LanguageMode automatic{"auto", "Auto", std::nullopt, {"detect", "automatic"}};
  EXPECT_EQ(catalogue.front(), automatic);

  std::set<std::string> ids;
  for (size_t i = 1; i < catalogue.size(); ++i) {
    ASSERT_TRUE(catalogue[i].whisperCode.has_value()) << catalogue[i].id;
    // Every entry after Auto has a Whisper code equal to its own id.
    EXPECT_EQ(catalogue[i].id, *catalogue[i].whisperCode);
    EXPECT_FALSE(catalogue[i].keywords.empty()) << catalogue[i].id;
    ids.insert(catalogue[i].id);
  }
  EXPECT_EQ(ids.size(), 54u);
}

TEST(LanguageCatalogue, DisplayOrderSpotChecks) {
  struct Entry {
    size_t position;
    const char* id;
    const char* title;
    std::vector<std::string> keywords;
  };
  const Entry entries[] = {
      {2, "nl", "Dutch", {"dutch", "nederlands"}},
      {3, "en", "English", {"engels", "english"}},
      {20, "uk", "Українська", {"ukrainian", "oekraïens"}},
      {29, "pa", "Punjabi", {"punjabi"}},
      {36, "zh", "中文", {"chinese", "chinees", "mandarin"}},
      {43, "tl", "Filipino", {"tagalog", "filipino"}},
      {55, "is", "Íslenska", {"icelandic", "ijslands"}},
  };
  for (const auto& e : entries) {
    // Positions are counted from 1, so position 2 is index 1, the first entry after Auto.
    const auto& entry = LanguageMode::catalogue()[e.position - 1];
    EXPECT_EQ(entry.id, e.id);
    EXPECT_EQ(entry.title, e.title);
    EXPECT_EQ(entry.keywords, e.keywords);
  }
}

TEST(LanguageCatalogue, LookupFallsBackToAuto) {
  // lookup matches ids exactly: upper-case "EN", the empty id, "und" and unlisted codes such as
  // "yue" all resolve to Auto.
  const std::pair<const char*, const char*> cases[] = {
      {"en", "English"}, {"nl", "Dutch"}, {"auto", "Auto"}, {"und", "Auto"},
      {"xx", "Auto"},    {"", "Auto"},    {"EN", "Auto"},   {"yue", "Auto"},
  };
  for (const auto& [id, title] : cases) EXPECT_EQ(LanguageMode::lookup(id).title, title) << id;
  EXPECT_EQ(LanguageMode::lookup("xx"), LanguageMode::automatic());
}

TEST(LanguageMode, EqualityAndHashCoverEveryField) {
  const LanguageMode base = LanguageMode::lookup("de");
  LanguageMode otherKeywords = base;
  otherKeywords.keywords = {"duits", "german"};
  LanguageMode noCode = base;
  noCode.whisperCode.reset();

  EXPECT_EQ(base, LanguageMode::lookup("de"));
  EXPECT_NE(base, otherKeywords);
  EXPECT_NE(base, noCode);

  // The two lookups of "de" are equal and collapse into one element, so four insertions leave
  // three.
  std::unordered_set<LanguageMode> set{base, otherKeywords, noCode, LanguageMode::lookup("de")};
  EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace hushscribe
