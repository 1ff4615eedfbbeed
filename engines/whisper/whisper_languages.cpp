/*
 * Builds the language tables once, on first call, and hands out references to them for the rest of
 * the program. The code set is derived from the name map, so adding a name there is enough.
 */
#include "engines/whisper/whisper_languages.h"

namespace hushscribe::whisper {

const std::map<std::string, std::string>& whisperLanguages() {
  // Keys are the lookup names, and std::map keeps them sorted, so the order written here has no
  // effect. Several names share a code: "flemish" and "dutch" both give "nl".
  static const std::map<std::string, std::string> languages = {
      {"afrikaans", "af"},   {"albanian", "sq"},   {"amharic", "am"},
      {"arabic", "ar"},      {"armenian", "hy"},   {"assamese", "as"},
      {"azerbaijani", "az"}, {"bashkir", "ba"},    {"basque", "eu"},
      {"belarusian", "be"},  {"bengali", "bn"},    {"bosnian", "bs"},
      {"breton", "br"},      {"bulgarian", "bg"},  {"burmese", "my"},
      {"cantonese", "yue"},  {"castilian", "es"},  {"catalan", "ca"},
      {"chinese", "zh"},     {"croatian", "hr"},   {"czech", "cs"},
      {"danish", "da"},      {"dutch", "nl"},      {"english", "en"},
      {"estonian", "et"},    {"faroese", "fo"},    {"finnish", "fi"},
      {"flemish", "nl"},     {"french", "fr"},     {"galician", "gl"},
      {"georgian", "ka"},    {"german", "de"},     {"greek", "el"},
      {"gujarati", "gu"},    {"haitian", "ht"},    {"haitian creole", "ht"},
      {"hausa", "ha"},       {"hawaiian", "haw"},  {"hebrew", "he"},
      {"hindi", "hi"},       {"hungarian", "hu"},  {"icelandic", "is"},
      {"indonesian", "id"},  {"italian", "it"},    {"japanese", "ja"},
      {"javanese", "jw"},    {"kannada", "kn"},    {"kazakh", "kk"},
      {"khmer", "km"},       {"korean", "ko"},     {"lao", "lo"},
      {"latin", "la"},       {"latvian", "lv"},    {"letzeburgesch", "lb"},
      {"lingala", "ln"},     {"lithuanian", "lt"}, {"luxembourgish", "lb"},
      {"macedonian", "mk"},  {"malagasy", "mg"},   {"malay", "ms"},
      {"malayalam", "ml"},   {"maltese", "mt"},    {"mandarin", "zh"},
      {"maori", "mi"},       {"marathi", "mr"},    {"moldavian", "ro"},
      {"moldovan", "ro"},    {"mongolian", "mn"},  {"myanmar", "my"},
      {"nepali", "ne"},      {"norwegian", "no"},  {"nynorsk", "nn"},
      {"occitan", "oc"},     {"panjabi", "pa"},    {"pashto", "ps"},
      {"persian", "fa"},     {"polish", "pl"},     {"portuguese", "pt"},
      {"punjabi", "pa"},     {"pushto", "ps"},     {"romanian", "ro"},
      {"russian", "ru"},     {"sanskrit", "sa"},   {"serbian", "sr"},
      {"shona", "sn"},       {"sindhi", "sd"},     {"sinhala", "si"},
      {"sinhalese", "si"},   {"slovak", "sk"},     {"slovenian", "sl"},
      {"somali", "so"},      {"spanish", "es"},    {"sundanese", "su"},
      {"swahili", "sw"},     {"swedish", "sv"},    {"tagalog", "tl"},
      {"tajik", "tg"},       {"tamil", "ta"},      {"tatar", "tt"},
      {"telugu", "te"},      {"thai", "th"},       {"tibetan", "bo"},
      {"turkish", "tr"},     {"turkmen", "tk"},    {"ukrainian", "uk"},
      {"urdu", "ur"},        {"uzbek", "uz"},      {"valencian", "ca"},
      {"vietnamese", "vi"},  {"welsh", "cy"},      {"yiddish", "yi"},
      {"yoruba", "yo"},
  };
  return languages;
}

const std::set<std::string>& whisperLanguageCodes() {
  // Because this is a function-local static, its initialization runs once even with concurrent
  // first callers, and whisperLanguages() is ready before it is read here.
  static const std::set<std::string> codes = [] {
    std::set<std::string> distinct;
    // Inserting into a set drops the codes that several names share, so "es" from "spanish" and
    // "castilian" appears once, and the set comes out sorted by code.
    for (const auto& [name, code] : whisperLanguages()) distinct.insert(code);
    return distinct;
  }();
  return codes;
}

}  // namespace hushscribe::whisper
