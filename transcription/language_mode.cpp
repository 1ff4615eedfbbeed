/*
 * Holds the fixed list of transcription languages and answers lookups by id. The catalogue is
 * built once on first use and returned by reference, with Auto first. lookup scans it for an exact
 * id and otherwise returns a copy of Auto. The std::hash specialisation mixes every field, as the
 * defaulted equality compares every field.
 */
#include "transcription/language_mode.h"

#include <initializer_list>

namespace hushscribe {
namespace {

// Each language uses its code as both id and Whisper code, so only Auto, built by hand, has no
// Whisper code.
LanguageMode language(std::string code, std::string title,
                      std::initializer_list<const char*> keywords) {
  return {code, std::move(title), code, {keywords.begin(), keywords.end()}};
}

// 55 entries in display order: Auto, then 54 languages with lower-case keywords, mostly English
// and Dutch names.
std::vector<LanguageMode> buildCatalogue() {
  return {
      {"auto", "Auto", std::nullopt, {"detect", "automatic"}},
      language("nl", "Dutch", {"dutch", "nederlands"}),
      language("en", "English", {"engels", "english"}),
      language("de", "Deutsch", {"german", "duits"}),
      language("fr", "Français", {"french", "frans"}),
      language("es", "Español", {"spanish", "spaans"}),
      language("it", "Italiano", {"italian", "italiaans"}),
      language("pt", "Português", {"portuguese", "portugees"}),
      language("pl", "Polski", {"polish", "pools"}),
      language("tr", "Türkçe", {"turkish", "turks"}),
      language("sv", "Svenska", {"swedish", "zweeds"}),
      language("no", "Norsk", {"norwegian", "noors"}),
      language("da", "Dansk", {"danish", "deens"}),
      language("fi", "Suomi", {"finnish", "fins"}),
      language("cs", "Čeština", {"czech", "tsjechisch"}),
      language("sk", "Slovenčina", {"slovak", "slowaaks"}),
      language("hu", "Magyar", {"hungarian", "hongaars"}),
      language("ro", "Română", {"romanian", "roemeens"}),
      language("bg", "Български", {"bulgarian", "bulgaars"}),
      language("uk", "Українська", {"ukrainian", "oekraïens"}),
      language("ru", "Русский", {"russian", "russisch"}),
      language("el", "Ελληνικά", {"greek", "grieks"}),
      language("he", "עברית", {"hebrew", "hebreeuws"}),
      language("ar", "العربية", {"arabic", "arabisch"}),
      language("fa", "فارسی", {"persian", "farsi"}),
      language("hi", "हिन्दी", {"hindi"}),
      language("ur", "اردو", {"urdu"}),
      language("bn", "বাংলা", {"bengali"}),
      language("pa", "Punjabi", {"punjabi"}),
      language("ta", "தமிழ்", {"tamil"}),
      language("te", "తెలుగు", {"telugu"}),
      language("mr", "मराठी", {"marathi"}),
      language("gu", "ગુજરાતી", {"gujarati"}),
      language("kn", "ಕನ್ನಡ", {"kannada"}),
      language("ml", "മലയാളം", {"malayalam"}),
      language("zh", "中文", {"chinese", "chinees", "mandarin"}),
      language("ja", "日本語", {"japanese", "japans"}),
      language("ko", "한국어", {"korean", "koreaans"}),
      language("vi", "Tiếng Việt", {"vietnamese", "vietnamees"}),
      language("th", "ไทย", {"thai"}),
      language("id", "Bahasa Indonesia", {"indonesian", "indonesisch"}),
      language("ms", "Bahasa Melayu", {"malay", "maleis"}),
      language("tl", "Filipino", {"tagalog", "filipino"}),
      language("sw", "Kiswahili", {"swahili"}),
      language("af", "Afrikaans", {"afrikaans"}),
      language("ca", "Català", {"catalan", "catalaans"}),
      language("eu", "Euskara", {"basque"}),
      language("gl", "Galego", {"galician"}),
      language("sr", "Српски", {"serbian", "servisch"}),
      language("hr", "Hrvatski", {"croatian", "kroatisch"}),
      language("sl", "Slovenščina", {"slovenian", "sloveens"}),
      language("lt", "Lietuvių", {"lithuanian", "litouws"}),
      language("lv", "Latviešu", {"latvian", "lets"}),
      language("et", "Eesti", {"estonian", "ests"}),
      language("is", "Íslenska", {"icelandic", "ijslands"}),
  };
}

}  // namespace

const std::vector<LanguageMode>& LanguageMode::catalogue() {
  // A function-local static, built once even under concurrent first calls; the reference stays
  // valid for the rest of the program.
  static const std::vector<LanguageMode> entries = buildCatalogue();
  return entries;
}

// Linear, case-sensitive match on id. "DE" returns Auto, as an unknown id does.
LanguageMode LanguageMode::lookup(std::string_view id) {
  for (const auto& entry : catalogue()) {
    if (entry.id == id) return entry;
  }
  return automatic();
}

}  // namespace hushscribe

std::size_t std::hash<hushscribe::LanguageMode>::operator()(
    const hushscribe::LanguageMode& mode) const noexcept {
  // Folds each field's hash into seed in turn using shifts of the current seed, so the result
  // depends on the order of the values.
  std::size_t seed = 0;
  const auto mix = [&seed](std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  const std::hash<std::string> hashString;
  mix(hashString(mode.id));
  mix(hashString(mode.title));
  // An absent whisperCode mixes a fixed constant in place of a string hash.
  mix(mode.whisperCode ? hashString(*mode.whisperCode) : 0x51ed270b);
  for (const auto& keyword : mode.keywords) mix(hashString(keyword));
  // Equal modes have equal keyword lists, so mixing each keyword and then their count keeps equal
  // modes on equal hashes.
  mix(mode.keywords.size());
  return seed;
}
