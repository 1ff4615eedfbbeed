#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engines/whisper/whisper_languages.h"
#include "tools/tokenizer_json.h"

namespace hushscribe::whisper {

// Ids of the fixture tokenizer's tokens the tests look for: none is the standard vocabulary's.
inline constexpr int kFixtureEndToken = 258;
inline constexpr int kFixtureStartOfTranscript = 259;
inline constexpr int kFixtureFirstLanguage = 300;  // one per language code, in code order
inline constexpr int kFixtureTranscribe = 401;
inline constexpr int kFixtureFirstTimestamp = 402;

// The text of a "tokenizer.json" for a small byte-level BPE: the 256 byte symbols, two merges,
// and Whisper's kind of special tokens as added tokens.
inline std::string fixtureTokenizerJson() {
  nlohmann::json vocabulary = nlohmann::json::object();
  int next = 256;
  for (int byte = 0; byte < 256; ++byte) {
    const bool printable =
        (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174 && byte <= 255);
    const int codePoint = printable ? byte : next++;
    std::string symbol;
    if (codePoint < 0x80) {
      symbol = std::string(1, static_cast<char>(codePoint));
    } else {
      symbol += static_cast<char>(0xC0 | (codePoint >> 6));
      symbol += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    vocabulary[symbol] = byte;
  }
  vocabulary["he"] = 256;
  vocabulary["ll"] = 257;
  std::vector<std::pair<int, std::string>> specialTokens = {
      {kFixtureEndToken, "<|endoftext|>"}, {kFixtureStartOfTranscript, "<|startoftranscript|>"}};
  int language = kFixtureFirstLanguage;
  for (const auto& code : whisperLanguageCodes())
    specialTokens.emplace_back(language++, "<|" + code + "|>");
  specialTokens.emplace_back(400, "<|translate|>");
  specialTokens.emplace_back(kFixtureTranscribe, "<|transcribe|>");
  specialTokens.emplace_back(kFixtureFirstTimestamp, "<|0.00|>");
  return tools::byteLevelTokenizerJson(std::move(vocabulary), specialTokens, {"h e", "l l"});
}

}  // namespace hushscribe::whisper
