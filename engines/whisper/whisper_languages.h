#pragma once

#include <map>
#include <set>
#include <string>

namespace hushscribe::whisper {

// The languages the Whisper models know: every English name (aliases such as "castilian"
// included) to its code ("es").
const std::map<std::string, std::string>& whisperLanguages();

// The distinct codes of whisperLanguages(): the languages that have a token "<|code|>".
const std::set<std::string>& whisperLanguageCodes();

}  // namespace hushscribe::whisper
